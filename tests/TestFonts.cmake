# The fonts every test that draws text sees, whatever else the machine has installed: a
# developer's desktop has many more fonts than CI, and fontconfig would prefer some of them as
# the fallback for CJK, emoji or Devanagari, changing what the pixel tests measure. The files
# are those scripts/setup installs, named one by one; each configuration below is a folder of
# links to them and a fontconfig file that reads only these fonts.
set(CAVREL_TEST_FONT_FILES
    # fonts-dejavu-core and fonts-dejavu-extra: the pinned terminal font in its four styles,
    # and the fallback for symbols Sans Mono lacks.
    /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSansMono-BoldOblique.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf
    # fonts-noto-cjk: Chinese, Japanese and Korean, with bold faces of their own.
    /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
    /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc
    /usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc
    /usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc
    # fonts-noto-color-emoji
    /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf
    # fonts-lohit-deva
    /usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf
    # fonts-tlwg-garuda-ttf: Thai, in its four styles.
    /usr/share/fonts/truetype/tlwg/Garuda.ttf
    /usr/share/fonts/truetype/tlwg/Garuda-Bold.ttf
    /usr/share/fonts/truetype/tlwg/Garuda-Oblique.ttf
    /usr/share/fonts/truetype/tlwg/Garuda-BoldOblique.ttf)

# The rules fontconfig applies to them, also named one by one: those Debian's fontconfig turns
# on by default and those of the font packages above. A desktop's own choices (subpixel
# rendering, another hinting, a user's or a local configuration) would change the pixels too.
set(CAVREL_TEST_FONT_RULES
    /usr/share/fontconfig/conf.avail/10-hinting-slight.conf
    /usr/share/fontconfig/conf.avail/10-scale-bitmap-fonts.conf
    /usr/share/fontconfig/conf.avail/10-yes-antialias.conf
    /usr/share/fontconfig/conf.avail/11-lcdfilter-default.conf
    /etc/fonts/conf.avail/20-unhint-small-dejavu-sans-mono.conf
    /etc/fonts/conf.avail/20-unhint-small-dejavu-sans.conf
    /etc/fonts/conf.avail/20-unhint-small-dejavu-serif.conf
    /usr/share/fontconfig/conf.avail/20-unhint-small-vera.conf
    /usr/share/fontconfig/conf.avail/30-metric-aliases.conf
    /usr/share/fontconfig/conf.avail/40-nonlatin.conf
    /usr/share/fontconfig/conf.avail/45-generic.conf
    /usr/share/fontconfig/conf.avail/45-latin.conf
    /usr/share/fontconfig/conf.avail/48-spacing.conf
    /usr/share/fontconfig/conf.avail/49-sansserif.conf
    /etc/fonts/conf.avail/57-dejavu-sans-mono.conf
    /etc/fonts/conf.avail/57-dejavu-sans.conf
    /etc/fonts/conf.avail/57-dejavu-serif.conf
    /etc/fonts/conf.avail/59-lohit-devanagari.conf
    /usr/share/fontconfig/conf.avail/60-generic.conf
    /usr/share/fontconfig/conf.avail/60-latin.conf
    /usr/share/fontconfig/conf.avail/65-fonts-persian.conf
    /usr/share/fontconfig/conf.avail/65-nonlatin.conf
    /etc/fonts/conf.avail/66-lohit-devanagari.conf
    /usr/share/fontconfig/conf.avail/69-unifont.conf
    /usr/share/fontconfig/conf.avail/70-fonts-noto-cjk.conf
    /usr/share/fontconfig/conf.avail/70-no-bitmaps.conf
    /usr/share/fontconfig/conf.avail/80-delicious.conf
    /usr/share/fontconfig/conf.avail/90-synthetic.conf)

set(CAVREL_TEST_FONTS_DIR "${CMAKE_BINARY_DIR}/test-fonts")
# What a configuration without one of the files above is told to do.
set(test_fonts_advice "run scripts/setup, or configure with -DCAVREL_TEST_FONTS=OFF to leave out the \
tests that draw text")

# Writes the configuration `name` of the given font files and sets `out` to its fontconfig
# file. A missing file is an error here rather than a pixel test failing far from the cause.
# Beside it, the file kanji-family names the face fontconfig picks for kanji from these fonts:
# the tests of CJK glyphs check that they draw with it, so that a configuration that stopped
# picking it fails instead of measuring another face under its name.
function(cavrel_test_font_config out name kanji_family)
    set(dir "${CAVREL_TEST_FONTS_DIR}/${name}")
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}/fonts")
    file(WRITE "${dir}/kanji-family" "${kanji_family}")
    foreach(font IN LISTS ARGN)
        if(NOT EXISTS "${font}")
            message(FATAL_ERROR "the tests' font ${font} is missing: ${test_fonts_advice}")
        endif()
        get_filename_component(file "${font}" NAME)
        file(CREATE_LINK "${font}" "${dir}/fonts/${file}" SYMBOLIC)
    endforeach()
    set(includes "")
    foreach(rule IN LISTS CAVREL_TEST_FONT_RULES)
        if(NOT EXISTS "${rule}")
            message(FATAL_ERROR "the tests' font rule ${rule} is missing: ${test_fonts_advice}")
        endif()
        string(APPEND includes "  <include>${rule}</include>\n")
    endforeach()
    file(WRITE "${dir}/fonts.conf"
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>\n"
        "  <dir>${dir}/fonts</dir>\n"
        "  <cachedir>/var/cache/fontconfig</cachedir>\n"
        "  <cachedir prefix=\"xdg\">fontconfig</cachedir>\n"
        "${includes}"
        "</fontconfig>\n")
    set(${out} "${dir}/fonts.conf" PARENT_SCOPE)
endfunction()

cavrel_test_font_config(CAVREL_TEST_FONTCONFIG pinned "Noto Sans CJK JP" ${CAVREL_TEST_FONT_FILES})

# The same fonts without the bold CJK faces, as on a machine that has only the regular weight
# of its CJK and Hangul fallback: Qt then emboldens the regular face for bold text.
set(fonts_without_cjk_bold ${CAVREL_TEST_FONT_FILES})
list(FILTER fonts_without_cjk_bold EXCLUDE REGEX "CJK-Bold")
cavrel_test_font_config(CAVREL_TEST_FONTCONFIG_WITHOUT_CJK_BOLD without-cjk-bold
                        "Noto Sans CJK JP" ${fonts_without_cjk_bold})

# The same fonts and a CJK TrueType face without a bold face of its own (fonts-vlgothic), which
# fontconfig then prefers to Noto's for kanji and kana, as on a desktop that has it: Qt
# emboldens it for bold text. Hangul keeps Noto's faces, with their bold.
cavrel_test_font_config(CAVREL_TEST_FONTCONFIG_WITH_VL_GOTHIC with-vl-gothic "VL Gothic"
                        ${CAVREL_TEST_FONT_FILES}
                        /usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf)

# Discovers the tests of `target` that `filter` names once more under each configuration whose
# CJK fallback has no bold face of its own, each under a CTest prefix of its own: "nocjkbold."
# (Noto's CFF faces without their bold) and "vlgothic." (a TrueType face without bold).
function(cavrel_add_fallback_font_runs target label filter)
    foreach(run "nocjkbold.=${CAVREL_TEST_FONTCONFIG_WITHOUT_CJK_BOLD}"
                "vlgothic.=${CAVREL_TEST_FONTCONFIG_WITH_VL_GOTHIC}")
        string(REPLACE "=" ";" run "${run}")
        list(GET run 0 prefix)
        list(GET run 1 config)
        # (One entry per property: gtest_discover_tests splits a list in a value apart.)
        gtest_discover_tests(${target}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            TEST_PREFIX "${prefix}"
            TEST_FILTER "${filter}"
            PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                       ENVIRONMENT_MODIFICATION "FONTCONFIG_FILE=set:${config}")
    endforeach()
endfunction()

# Linked by every test program that draws text: its main() pins the fonts before Qt reads
# them, so that a test run by hand sees what CTest's run sees. A run that names a configuration
# of its own in FONTCONFIG_FILE (an empty one, one of those above) keeps it.
add_library(cavrel_test_fonts INTERFACE)
target_include_directories(cavrel_test_fonts INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
target_compile_definitions(cavrel_test_fonts INTERFACE
    CAVREL_TEST_FONTCONFIG="${CAVREL_TEST_FONTCONFIG}")

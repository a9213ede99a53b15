# Sources of a library or test folder, found by pattern so that parallel work on one library
# does not collide in a hand-kept list. CONFIGURE_DEPENDS re-runs the glob on each build.
function(cavrel_sources out dir)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.c")
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# The sources of a library kept in folders, one per layer or family: those of `dir` and of each
# of its listed subfolders (a folder not listed is not built, so a new one is named here).
function(cavrel_folder_sources out dir)
    set(all)
    foreach(folder "" ${ARGN})
        cavrel_sources(found "${dir}/${folder}")
        list(APPEND all ${found})
    endforeach()
    set(${out} ${all} PARENT_SCOPE)
endfunction()

# A GoogleTest executable registered with CTest. Tests are listed when CTest runs, not at
# build time, so sanitizer builds and cross-library changes never run a stale binary. SERIAL:
# its tests run alone, none beside them (tests that type on the shared X server, where another
# test's window could take the keyboard focus).
function(cavrel_add_test_executable name)
    cmake_parse_arguments(arg "SERIAL" "LABEL;TEST_FILTER" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} cavrel_warnings)
    set(serial FALSE)
    if(arg_SERIAL)
        set(serial TRUE)
    endif()
    set(filter)
    if(arg_TEST_FILTER)
        set(filter TEST_FILTER "${arg_TEST_FILTER}")
    endif()
    # The test listing flattens the properties into one list, so an empty value or a list of
    # variables shifts every property after it: an empty ENVIRONMENT took RUN_SERIAL for its
    # value, and two variables lost both.
    set(properties LABELS "${arg_LABEL}" RUN_SERIAL ${serial})
    list(LENGTH arg_ENVIRONMENT variables)
    if(variables GREATER 1)
        message(FATAL_ERROR "${name}: one ENVIRONMENT variable at most; set others in its main()")
    elseif(variables EQUAL 1)
        list(APPEND properties ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        ${filter}
        PROPERTIES ${properties})
endfunction()

# The terminal core must build and test headless: no Qt anywhere in its link line or sources.
function(cavrel_forbid_qt_in_core)
    if(NOT TARGET veldatron)
        return()
    endif()
    get_target_property(libs veldatron LINK_LIBRARIES)
    if(libs)
        foreach(lib IN LISTS libs)
            if(lib MATCHES "Qt")
                message(FATAL_ERROR "the veldatron core library must not link Qt (found ${lib})")
            endif()
        endforeach()
    endif()
    get_target_property(srcs veldatron SOURCES)
    foreach(src IN LISTS srcs)
        file(STRINGS "${src}" qt_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
        if(qt_includes)
            message(FATAL_ERROR "${src} includes Qt, which the core library must not use")
        endif()
    endforeach()
endfunction()

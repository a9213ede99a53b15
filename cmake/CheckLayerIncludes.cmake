# Fails when a file of the core or of its view includes a file of a layer above its own: the
# folders of src/Veldatron are the layers of its code map (README.md there), and includes point
# one way, so that each layer builds and is tested without those that use it.
#   cmake -DSOURCE_DIR=<src/Veldatron> -P CheckLayerIncludes.cmake
# Files include each other by name, so a name is unique across the folders; a folder the table
# below does not know fails the check until it is given its place.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# What each folder may include besides itself: the layers below it. The terminal and the
# graphics protocols are one layer in two folders (the kitty and sixel handlers are the
# terminal's own member functions, and the terminal holds their state); the view's folders are
# one layer, the GPU renderer a layer above it.
set(core values rows screen parser search host keyboard graphics terminal)
set(view View View/drawing View/glyphs View/input View/images View/links)
set(below_values "")
set(below_rows values)
set(below_screen values rows)
set(below_parser values)
set(below_search values rows screen)
set(below_host values)
set(below_keyboard values)
set(below_graphics values rows screen parser search host keyboard terminal)
set(below_terminal values rows screen parser search host keyboard graphics)
foreach(folder ${view})
    set(below_${folder} ${core} ${view})
endforeach()
set(below_View/GL ${core} ${view})

# The few includes of a higher layer, each with its reason ("file|included|reason").
set(exceptions
    "rows/BufferLine.cpp|screen/Buffer.h|a row moving prompt marks asks the screen that owns it where its prompt began")

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
if(NOT files)
    message(FATAL_ERROR "no sources found in ${SOURCE_DIR}")
endif()

set(failed FALSE)
foreach(file ${files})
    get_filename_component(name "${file}" NAME)
    get_filename_component(folder "${file}" DIRECTORY)
    if(DEFINED folder_of_${name})
        message(SEND_ERROR "${file} and ${path_of_${name}}: two files of one name, which an "
                           "include by name cannot tell apart")
        set(failed TRUE)
    endif()
    set(folder_of_${name} "${folder}")
    set(path_of_${name} "${file}")
    if(NOT DEFINED below_${folder})
        message(SEND_ERROR "${file}: the folder '${folder}' has no place among the layers of "
                           "cmake/CheckLayerIncludes.cmake")
        set(failed TRUE)
    endif()
endforeach()

set(count 0)
foreach(file ${files})
    get_filename_component(folder "${file}" DIRECTORY)
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
        get_filename_component(name "${included}" NAME)
        if(NOT DEFINED folder_of_${name})
            continue() # not a file of ours (a generated file, a header of a library)
        endif()
        math(EXPR count "${count} + 1")
        set(target_folder "${folder_of_${name}}")
        if(target_folder STREQUAL folder OR target_folder IN_LIST below_${folder})
            continue()
        endif()
        set(excepted FALSE)
        foreach(exception ${exceptions})
            if(exception MATCHES "^${file}\\|${path_of_${name}}\\|")
                set(excepted TRUE)
            endif()
        endforeach()
        if(NOT excepted)
            string(REPLACE ";" ", " allowed "${below_${folder}}")
            if(NOT allowed)
                set(allowed "no other folder")
            endif()
            message(SEND_ERROR "${file} includes ${path_of_${name}}, above its layer ('${folder}' "
                               "builds on ${allowed})")
            set(failed TRUE)
        endif()
    endforeach()
endforeach()
if(NOT failed)
    list(LENGTH files file_count)
    message(STATUS "${count} includes of ${file_count} files point down the layers")
endif()

# Finds results of [[nodiscard]] functions that are thrown away, virtual calls
# included, which GCC does not report: a clang syntax-only pass over sources
# with the build's own include paths, definitions and language level.
#
#   cmake -DCLANG=clang++ -DCOMMANDS=<build>/compile_commands.json
#         -DSOURCE=<source tree> -DFOLDERS=devices,isp [-DJOBS=2] -P Unusedresults.cmake
#   cmake -DCLANG=clang++ -DFILES=a.cpp,b.cpp [-DJOBS=2] -P Unusedresults.cmake
#
# The first form checks every unit of the compile commands under the folders;
# the second checks single files with no more than the language level.
# Fails, printing clang's diagnostics, when one is found or a unit does not parse.
cmake_minimum_required(VERSION 3.19)

if(NOT CLANG)
    message(FATAL_ERROR "clang++ is needed to look for discarded results (scripts/packages.txt lists it)")
endif()
if(NOT JOBS)
    set(JOBS 2)
endif()
set(checkFlags -fsyntax-only -Wno-everything -Werror=unused-result)

# Each unit: its file and its flags, as two lists; all run in one folder.
set(unitFiles)
set(unitFlags)
set(workDir "${CMAKE_CURRENT_LIST_DIR}")
string(ASCII 31 separator)  # between one unit's flags, so they stay one list element

if(FILES)
    string(REPLACE "," ";" FILES "${FILES}")
    foreach(file IN LISTS FILES)
        list(APPEND unitFiles "${file}")
        list(APPEND unitFlags "-std=c++20")
    endforeach()
else()
    string(REPLACE "," ";" FOLDERS "${FOLDERS}")
    # The build writes each entry's members one to a line; each line is read
    # as a JSON object of its own, which keeps a large file cheap to go through.
    file(STRINGS "${COMMANDS}" lines REGEX "^ *\"(directory|command|file)\": ")
    set(directory "")
    set(command "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE ",$" "" line "${line}")
        string(JSON key MEMBER "{${line}}" 0)
        string(JSON value GET "{${line}}" ${key})
        set(${key} "${value}")
        if(NOT key STREQUAL "file")
            continue()
        endif()
        file(RELATIVE_PATH relative "${SOURCE}" "${file}")
        set(wanted FALSE)
        foreach(folder IN LISTS FOLDERS)
            if(relative MATCHES "^${folder}/")
                set(wanted TRUE)
            endif()
        endforeach()
        # A source several targets compile is checked once.
        if(NOT wanted OR file IN_LIST unitFiles)
            continue()
        endif()
        # Only what decides how the unit parses: the compiler's own options
        # (warnings, sanitizers, code generation) are GCC's, not clang's.
        separate_arguments(arguments UNIX_COMMAND "${command}")
        set(flags)
        set(takeNext FALSE)
        foreach(argument IN LISTS arguments)
            if(takeNext)
                list(APPEND flags "${argument}")
                set(takeNext FALSE)
            elseif(argument MATCHES "^-(isystem|iquote|include)$")
                list(APPEND flags "${argument}")
                set(takeNext TRUE)
            elseif(argument MATCHES "^-(I|D|U|std=|isystem|iquote)")
                list(APPEND flags "${argument}")
            endif()
        endforeach()
        list(JOIN flags "${separator}" joined)
        # The build writes every command for its top folder.
        if(NOT unitFiles)
            set(workDir "${directory}")
        elseif(NOT directory STREQUAL workDir)
            message(FATAL_ERROR "${file} is compiled in ${directory}, the others in ${workDir}")
        endif()
        list(APPEND unitFiles "${file}")
        list(APPEND unitFlags "${joined}")
    endforeach()
    if(NOT unitFiles)
        message(FATAL_ERROR "no unit of ${FOLDERS} in ${COMMANDS}")
    endif()
endif()

list(LENGTH unitFiles units)
math(EXPR lastUnit "${units} - 1")
set(failed 0)
set(batch 0)
# execute_process starts the commands of one call at the same time (a
# pipeline: clang reads nothing and writes nothing but diagnostics), so each
# call checks up to JOBS units at once.
foreach(first RANGE 0 ${lastUnit} ${JOBS})
    set(commands)
    set(names)
    math(EXPR end "${first} + ${JOBS} - 1")
    if(end GREATER lastUnit)
        set(end ${lastUnit})
    endif()
    foreach(index RANGE ${first} ${end})
        list(GET unitFiles ${index} file)
        list(GET unitFlags ${index} joined)
        string(REPLACE "${separator}" ";" flags "${joined}")
        list(APPEND commands COMMAND "${CLANG}" ${flags} ${checkFlags} "${file}")
        list(APPEND names "${file}")
    endforeach()
    execute_process(${commands} WORKING_DIRECTORY "${workDir}" RESULTS_VARIABLE results
                    OUTPUT_VARIABLE output ERROR_VARIABLE diagnostics)
    set(position 0)
    foreach(result IN LISTS results)
        list(GET names ${position} name)
        if(NOT result EQUAL 0)
            message("${name}: ${result}")
            math(EXPR failed "${failed} + 1")
        endif()
        math(EXPR position "${position} + 1")
    endforeach()
    if(NOT diagnostics STREQUAL "")
        message("${diagnostics}")
    endif()
endforeach()

if(failed GREATER 0)
    message(FATAL_ERROR "${failed} of ${units} units discard a result that must be used, or do not parse")
endif()
message(STATUS "${units} units: no result discarded")

# Every .cpp under the current folder, except those in subfolders that have a
# CMakeLists.txt of their own (they build separate targets).
function(talv_glob_sources out)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
        "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
    foreach(list ${lists})
        get_filename_component(dir "${list}" DIRECTORY)
        list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
    endforeach()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# talv_folder_library(NAME [DEPS ...]): one library per source folder, built from
# every .cpp in it and its subfolders, so adding a unit needs no CMake edit.
function(talv_folder_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    talv_glob_sources(sources)
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# talv_test_suite(NAME [DEPS ...]): one GoogleTest program per test folder.
function(talv_test_suite name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    talv_glob_sources(sources)
    # A ThreadSanitizer build runs only the threaded tests (named for threads:
    # the "...Threads" suites and a few single tests), so it compiles only the
    # test files declaring one, with the rigs they share.
    if(TALV_TSAN)
        foreach(source ${sources})
            if(source MATCHES "_test\\.cpp$")
                # A threaded test added to a file must reach this build.
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
                file(STRINGS "${source}" threaded REGEX "^TEST(_F|_P)?\\(.*Thread")
                if(NOT threaded)
                    list(REMOVE_ITEM sources "${source}")
                endif()
            endif()
        endforeach()
    endif()
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources} "${PROJECT_SOURCE_DIR}/tests/support/isolation/Isolation.cpp")
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} talv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    talv_stamp_version(${name})
    # The leak suppressions reach the programs the tests start too (tests/support/lsan.supp says why each is there).
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "TALV_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;TALV_ROOT=${TALV_ROOT_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
endfunction()

# The version block every program of ours carries (read back by TFileVersion).
set(TALV_VERSION_STAMP_SOURCE "${CMAKE_BINARY_DIR}/generated/Versionstamp.cpp")
file(CONFIGURE OUTPUT "${TALV_VERSION_STAMP_SOURCE}" CONTENT
"#include \"platform/Versioninfo.h\"
TALV_VERSION_STAMP(${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, ${PROJECT_VERSION_TWEAK});
")

# talv_stamp_version(TARGET): gives a program the build's version block.
function(talv_stamp_version target)
    target_sources(${target} PRIVATE "${TALV_VERSION_STAMP_SOURCE}")
    target_compile_definitions(${target} PRIVATE
        TALV_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} TALV_VERSION_MINOR=${PROJECT_VERSION_MINOR}
        TALV_VERSION_RELEASE=${PROJECT_VERSION_PATCH} TALV_VERSION_BUILD=${PROJECT_VERSION_TWEAK})
endfunction()

# Checks of the package itself, run by ctest beside the unit tests.

if(TARGET ovx4)
    add_test(NAME package.man_page_covers_ovx4_options
        COMMAND ${CMAKE_COMMAND} -DOVX4=$<TARGET_FILE:ovx4>
            -DMAN_PAGE=${PROJECT_SOURCE_DIR}/man/ovx4.1
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckManPage.cmake)
endif()

find_program(OVX4_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(OVX4_PYTHON3)
    add_test(NAME package.exports
        COMMAND ${OVX4_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/check_exports.py
            $<TARGET_FILE:Ovx4SeqLib> ${PROJECT_SOURCE_DIR}/src
            ${PROJECT_BINARY_DIR}/public_headers.txt ${PROJECT_BINARY_DIR}/internal_headers.txt)
endif()

add_test(NAME package.hosts_include_public_headers_only
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}
        -DPUBLIC=${PROJECT_BINARY_DIR}/public_headers.txt
        -P ${PROJECT_SOURCE_DIR}/cmake/CheckPublicIncludes.cmake)

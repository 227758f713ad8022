# Checks of the package itself, run by ctest beside the unit tests.

if(TARGET ovx4)
    add_test(NAME package.man_page_covers_ovx4_options
        COMMAND ${CMAKE_COMMAND} -DOVX4=$<TARGET_FILE:ovx4>
            -DMAN_PAGE=${PROJECT_SOURCE_DIR}/man/ovx4.1
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckManPage.cmake)
endif()

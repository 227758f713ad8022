# Installation: the two libraries, the public headers (keeping the src subfolders), the CMake
# package, pkg-config, the licence and the documentation. Every path written into the installed
# files is relative to the place they are installed in, so a prefix can be moved as a whole.

install(TARGETS Ovx4SeqLib KavrelComms EXPORT Ovx4SeqLibTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Headers are public unless listed here: reception, status decoding, devices, the sequencer, the
# threading primitives, the recorder and player and the sample coder are the library's own
# business. A new header beside a public one is public.
set(OVX4_PRIVATE_HEADERS
    Ovx4Sequencer/ISequncerLib.h
    Ovx4Sequencer/KavrelDevice.h
    Ovx4Sequencer/OVX4Sequencer.h
    Ovx4Sequencer/Threading.h
    DUZLogData/DuzLogger.h
    DUZLogData/DuzLoggerState.h
    DUZLogData/DuzMessenger.h
    DUZLogData/DuzRecorder.h
    DUZLogData/DuzRecordQueue.h
    DUZLogData/DuzRecordWriter.h
    DUZLogData/DuzPlayer.h
    DUZLogDataTypes/SampleCoder.h)
# Of the comms stand-in only the maker's interface and the simulator controls are installed;
# the rest of the folder is the simulator's inside.
set(OVX4_COMMS_PUBLIC_HEADERS KavrelComms/KavrelComms.h KavrelComms/KavrelSim.h)

set(OVX4_PUBLIC_HEADERS)
set(OVX4_INTERNAL_HEADERS)  # all the library's headers that are not installed, console/ too
foreach(dir Ovx4Sequencer DUZLogDataTypes DUZLogData console)
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
        ${PROJECT_SOURCE_DIR}/src/${dir}/*.h)
    foreach(h ${headers})
        if(dir STREQUAL "console" OR h IN_LIST OVX4_PRIVATE_HEADERS)
            list(APPEND OVX4_INTERNAL_HEADERS ${h})
        else()
            list(APPEND OVX4_PUBLIC_HEADERS ${h})
        endif()
    endforeach()
endforeach()
list(APPEND OVX4_PUBLIC_HEADERS ${OVX4_COMMS_PUBLIC_HEADERS})
list(SORT OVX4_PUBLIC_HEADERS)
foreach(h ${OVX4_PUBLIC_HEADERS})
    get_filename_component(dir ${h} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/src/${h}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Ovx4SeqLib/${dir})
endforeach()
# The lists are written out for the check of the library's exports.
string(REPLACE ";" "\n" headers_text "${OVX4_PUBLIC_HEADERS}")
file(WRITE ${PROJECT_BINARY_DIR}/public_headers.txt "${headers_text}\n")
string(REPLACE ";" "\n" headers_text "${OVX4_INTERNAL_HEADERS}")
file(WRITE ${PROJECT_BINARY_DIR}/internal_headers.txt "${headers_text}\n")

include(CMakePackageConfigHelpers)
set(OVX4_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ovx4SeqLib)
install(EXPORT Ovx4SeqLibTargets NAMESPACE Ovx4SeqLib:: DESTINATION ${OVX4_CMAKE_DIR})
configure_package_config_file(cmake/Ovx4SeqLibConfig.cmake.in
    ${PROJECT_BINARY_DIR}/Ovx4SeqLibConfig.cmake INSTALL_DESTINATION ${OVX4_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/Ovx4SeqLibConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/Ovx4SeqLibConfig.cmake
    ${PROJECT_BINARY_DIR}/Ovx4SeqLibConfigVersion.cmake DESTINATION ${OVX4_CMAKE_DIR})

# pkg-config finds the prefix from where the .pc file lies (the libdir may be one folder deep
# or, as on Debian's /usr, two).
set(OVX4_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH OVX4_PC_TO_PREFIX /prefix/${OVX4_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" OVX4_PC_TO_PREFIX "${OVX4_PC_TO_PREFIX}")
configure_file(cmake/ovx4seqlib.pc.in ${PROJECT_BINARY_DIR}/ovx4seqlib.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ovx4seqlib.pc DESTINATION ${OVX4_PC_DIR})

file(GLOB OVX4_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${OVX4_DOCS}
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TARGET ovx4)
    install(FILES ${PROJECT_SOURCE_DIR}/man/ovx4.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The libraries of the Windows edition, as imported targets under the names
# the Linux build gets from find_package. Boost and nlohmann-json are header
# libraries: Debian's headers serve, through a folder that holds only them
# (all of /usr/include would bring Linux's C headers in). OpenSSL and libssh
# are the static builds of cmake/mingw-deps.sh in TOLM_WIN_PREFIX.
if(NOT TOLM_WIN_PREFIX)
  message(FATAL_ERROR "TOLM_WIN_PREFIX: the folder of the cross-built libraries")
endif()

set(TOLM_WIN_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${TOLM_WIN_HEADERS})
foreach(dir boost nlohmann)
  file(CREATE_LINK /usr/include/${dir} ${TOLM_WIN_HEADERS}/${dir} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${TOLM_WIN_HEADERS})
# Asio links Windows sockets; Winsock 2 as of Windows 10.
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${TOLM_WIN_HEADERS})

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${TOLM_WIN_PREFIX}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${TOLM_WIN_PREFIX}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;user32;advapi32")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${TOLM_WIN_PREFIX}/lib/libssl.a
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

# The name pkg-config gives it on Linux, so users link it the same way.
add_library(PkgConfig::LIBSSH STATIC IMPORTED)
set_target_properties(PkgConfig::LIBSSH PROPERTIES
  IMPORTED_LOCATION ${TOLM_WIN_PREFIX}/lib/libssh.a
  INTERFACE_INCLUDE_DIRECTORIES ${TOLM_WIN_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS LIBSSH_STATIC
  INTERFACE_LINK_LIBRARIES "OpenSSL::Crypto;/usr/x86_64-w64-mingw32/lib/libz.a;ws2_32;crypt32;iphlpapi")

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)
# One self-contained executable: no mingw runtime DLLs beside it.
add_link_options(-static)

# Boost.URL is the one compiled Boost library the program uses; its sources
# come with Debian's headers and are built here as a static library.
set(TOLM_WIN_URL_SRC ${CMAKE_BINARY_DIR}/boost_url.cpp)
file(WRITE ${TOLM_WIN_URL_SRC} "#include <boost/url/src.hpp>\n")
add_library(tolm_boost_url STATIC ${TOLM_WIN_URL_SRC})
target_link_libraries(tolm_boost_url PUBLIC Boost::headers)
target_compile_definitions(tolm_boost_url PUBLIC BOOST_URL_STATIC_LINK)
add_library(Boost::url ALIAS tolm_boost_url)

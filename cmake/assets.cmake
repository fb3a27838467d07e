# The web interface inside the executable.
#
# embed_assets (tools/embed_assets.cpp) compresses every file of a folder with brotli into a
# generated C++ source; brisvale_embed_assets() wraps that source into a static library that
# defines one asset-set function (the program's set comes from cmake/ui_build.cmake).
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

add_executable(embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(embed_assets PRIVATE ${BRISVALE_WARNINGS})
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLIENC)

# brisvale_embed_assets(TARGET lib DIR folder FUNCTION name [DEPENDS files...])
function(brisvale_embed_assets)
  cmake_parse_arguments(EMB "" "TARGET;DIR;FUNCTION" "DEPENDS" ${ARGN})
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${EMB_TARGET}.cpp)
  if(NOT EMB_DEPENDS)
    file(GLOB_RECURSE EMB_DEPENDS CONFIGURE_DEPENDS ${EMB_DIR}/*)
  endif()
  add_custom_command(OUTPUT ${generated}
    COMMAND embed_assets ${EMB_DIR} ${generated} ${EMB_FUNCTION}
    DEPENDS embed_assets ${EMB_DEPENDS}
    COMMENT "Embedding ${EMB_DIR}"
    VERBATIM)
  add_library(${EMB_TARGET} STATIC ${generated})
  target_link_libraries(${EMB_TARGET} PUBLIC brisvale_app)
endfunction()


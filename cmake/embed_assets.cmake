# Packs a built site into a static library that defines the program's asset
# table (marlune::shell::embedded_assets). A program links exactly one.
#
#   marlune_embed_assets(<lib> SITE <folder> [EXTRA /prefix=<folder> ...] [DEPENDS <files...>])
#
# The window icon is drawn from the logo's SVG (web/src/assets/logo.svg)
# with GdkPixbuf's SVG loader.
# DEPENDS names what produces a built site (a stamp of its build); without
# it the folders' files themselves are the dependencies.

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET GLOBAL gdk-pixbuf-2.0)

if(NOT TARGET embed_assets_gen)
  add_executable(embed_assets_gen "${PROJECT_SOURCE_DIR}/cmake/embed_assets_gen.cpp")
  target_compile_options(embed_assets_gen PRIVATE ${MARLUNE_WARNINGS})
  target_link_libraries(embed_assets_gen PRIVATE PkgConfig::BROTLIENC PkgConfig::BOTAN PkgConfig::GDKPIXBUF)
endif()

function(marlune_embed_assets lib)
  cmake_parse_arguments(E "" "SITE" "EXTRA;DEPENDS" ${ARGN})
  if(E_DEPENDS)
    set(deps ${E_DEPENDS})
  else()
    file(GLOB_RECURSE deps CONFIGURE_DEPENDS "${E_SITE}/*")
    foreach(extra IN LISTS E_EXTRA)
      string(REGEX REPLACE "^[^=]*=" "" folder "${extra}")
      file(GLOB_RECURSE more CONFIGURE_DEPENDS "${folder}/*")
      list(APPEND deps ${more})
    endforeach()
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${lib}.cpp")
  set(logo "${PROJECT_SOURCE_DIR}/web/src/assets/logo.svg")
  add_custom_command(OUTPUT "${out}"
    COMMAND embed_assets_gen "${out}" "${E_SITE}" "${logo}" ${E_EXTRA}
    DEPENDS embed_assets_gen "${logo}" ${deps}
    COMMENT "Packing ${E_SITE} into ${lib}"
    VERBATIM)
  add_library(${lib} STATIC "${out}")
  target_include_directories(${lib} PRIVATE "${PROJECT_SOURCE_DIR}/src")
endfunction()

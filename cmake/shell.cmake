# The GTK/WebKit shell, the asset embedding tool and the program itself.

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# Build tool: compresses the page's files and writes them out as C++ arrays.
add_executable(lkl_embed_assets tools/embed_assets.cpp)
target_link_libraries(lkl_embed_assets PRIVATE PkgConfig::BROTLI)

# The set-up hook removes what the last self-update left behind.
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
lkl_library(lkl_shell shell lkl_update lkl_app lkl_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::EGL PkgConfig::BROTLI
            OpenSSL::Crypto)

# lkl_embed_assets(<target> <function> <source dir> <key>...): a static library
# defining `const lkl::shell::AssetTable& <function>()` from the files
# <source dir><key>. Keys are absolute paths as the page asks for them; a
# "<key>=<file>" item takes the file from elsewhere.
function(lkl_embed_assets target function source_dir)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  set(files)
  foreach(key IN LISTS ARGN)
    if(key MATCHES "^[^=]*=(.*)$")
      list(APPEND files ${CMAKE_MATCH_1})
    else()
      list(APPEND files ${source_dir}${key})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND lkl_embed_assets ${output} ${function} ${source_dir} ${ARGN}
    DEPENDS lkl_embed_assets ${files}
    COMMENT "Embedding ${target}"
    VERBATIM)
  add_library(${target} STATIC ${output})
  target_link_libraries(${target} PUBLIC lkl_shell)
endfunction()

# The page: every file of ui/, keyed by its path there, and the fonts. The
# fonts come from the npm packages that package-lock.json pins; a build step
# copies Rubik and cuts the icon font to the code points ui/ uses. The glob
# makes a new file of ui/ reconfigure the build.
file(GLOB_RECURSE lkl_ui_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*)
set(lkl_page_keys)
foreach(file IN LISTS lkl_ui_files)
  file(RELATIVE_PATH key ${CMAKE_CURRENT_SOURCE_DIR}/ui ${file})
  list(APPEND lkl_page_keys /${key})
endforeach()

# Debian's python, whatever PATH puts first: its fontTools is the one setup installs.
set(lkl_python /usr/bin/python3)
set(lkl_node_modules ${CMAKE_CURRENT_SOURCE_DIR}/node_modules)
if(NOT EXISTS ${lkl_node_modules}/@fontsource-variable/rubik OR
   NOT EXISTS ${lkl_node_modules}/@material-symbols/font-400)
  message(FATAL_ERROR "The page's font packages are missing from ${lkl_node_modules}: run scripts/setup")
endif()
set(lkl_page_fonts_dir ${CMAKE_CURRENT_BINARY_DIR}/page-fonts)
set(lkl_page_font_names rubik-latin-wght-normal.woff2 rubik-cyrillic-wght-normal.woff2
                        material-symbols-rounded.woff2 Rubik-OFL.txt MaterialSymbols-LICENSE.txt)
set(lkl_page_font_files)
foreach(name IN LISTS lkl_page_font_names)
  list(APPEND lkl_page_font_files ${lkl_page_fonts_dir}/${name})
  list(APPEND lkl_page_keys /fonts/${name}=${lkl_page_fonts_dir}/${name})
endforeach()
add_custom_command(
  OUTPUT ${lkl_page_font_files}
  COMMAND ${lkl_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/build_page_fonts.py
          --ui ${CMAKE_CURRENT_SOURCE_DIR}/ui --packages ${lkl_node_modules} --out ${lkl_page_fonts_dir}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/build_page_fonts.py ${lkl_ui_files}
          ${CMAKE_CURRENT_SOURCE_DIR}/package-lock.json
  COMMENT "Building the page's fonts"
  VERBATIM)
add_custom_target(lkl_page_fonts DEPENDS ${lkl_page_font_files})
lkl_embed_assets(lkl_embedded_page embedded_page ${CMAKE_CURRENT_SOURCE_DIR}/ui ${lkl_page_keys})
lkl_embed_assets(lkl_embedded_icons embedded_icons ${CMAKE_CURRENT_SOURCE_DIR}/icons /icon.png)

# Every subsystem library that exists is linked; main.cpp registers their commands.
set(lkl_program_libraries lkl_shell lkl_embedded_page lkl_embedded_icons)
foreach(library IN ITEMS lkl_api lkl_google lkl_install lkl_java lkl_neoforge lkl_minecraft lkl_sync
                         lkl_download lkl_update lkl_app lkl_http lkl_core)
  if(TARGET ${library})
    list(APPEND lkl_program_libraries ${library})
  endif()
endforeach()

add_executable(zo-zazerede src/main.cpp)
target_link_libraries(zo-zazerede PRIVATE ${lkl_program_libraries})

include(GNUInstallDirs)
install(TARGETS zo-zazerede RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/zo-zazerede.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${lkl_page_fonts_dir}/Rubik-OFL.txt ${lkl_page_fonts_dir}/MaterialSymbols-LICENSE.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/fonts)
install(FILES icons/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME zo-zazerede.png)

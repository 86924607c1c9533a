# The GTK/WebKit shell, the asset embedding tool and the program itself.

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# Build tool: compresses the page's files and writes them out as C++ arrays.
add_executable(lkl_embed_assets tools/embed_assets.cpp)
target_link_libraries(lkl_embed_assets PRIVATE PkgConfig::BROTLI)

lkl_library(lkl_shell shell lkl_app lkl_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::BROTLI OpenSSL::Crypto)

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

# The page's files as the asset table names them; a key whose file is not
# written yet is left out, and the glob makes a new file reconfigure the build.
# woff2 variants of the fonts are taken too, and stored as they are.
file(GLOB_RECURSE lkl_ui_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*)
set(lkl_page_keys)
foreach(key IN ITEMS /index.html /app.js /strings.js /changelog.js /theme.js /skin3d.js /skin3d-model.js
                     /skin3d-raster.js /styles.css
                     /fonts/Rubik.ttf /fonts/MaterialSymbolsRounded.ttf
                     /fonts/Rubik.woff2 /fonts/MaterialSymbolsRounded.woff2)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/ui${key})
    list(APPEND lkl_page_keys ${key})
  endif()
endforeach()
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
install(FILES icons/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME zo-zazerede.png)

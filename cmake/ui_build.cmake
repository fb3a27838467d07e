# The program's asset set: ui/dist, which the build makes with `npm ci` (when the lockfile
# changed) and `npm run build` (when a source of the page changed), then embeds.
# The page, built from ui/ into ui/dist.
set(BRISVALE_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
find_program(NPM_PROGRAM npm REQUIRED)
file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS
  ${BRISVALE_UI_DIR}/src/* ${BRISVALE_UI_DIR}/public/*)
list(FILTER ui_sources EXCLUDE REGEX "(_test|\\.test)\\.[jt]sx?$")
set(ui_config_files)
foreach(f index.html package.json tsconfig.json vite.config.ts)
  if(EXISTS ${BRISVALE_UI_DIR}/${f})
    list(APPEND ui_config_files ${BRISVALE_UI_DIR}/${f})
  endif()
endforeach()

# npm writes node_modules/.package-lock.json on every install, so a removed node_modules folder
# is installed again too.
set(ui_install_stamp ${BRISVALE_UI_DIR}/node_modules/.package-lock.json)
add_custom_command(OUTPUT ${ui_install_stamp}
  COMMAND ${NPM_PROGRAM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_install_stamp}
  DEPENDS ${BRISVALE_UI_DIR}/package-lock.json ${BRISVALE_UI_DIR}/package.json
  WORKING_DIRECTORY ${BRISVALE_UI_DIR}
  COMMENT "Installing the web interface's packages (npm ci)"
  VERBATIM)

set(ui_build_stamp ${CMAKE_BINARY_DIR}/ui-build.stamp)
add_custom_command(OUTPUT ${ui_build_stamp}
  COMMAND ${NPM_PROGRAM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_build_stamp}
  DEPENDS ${ui_install_stamp} ${ui_sources} ${ui_config_files}
  WORKING_DIRECTORY ${BRISVALE_UI_DIR}
  COMMENT "Building the web interface (npm run build)"
  VERBATIM)

brisvale_embed_assets(TARGET brisvale_ui_assets DIR ${BRISVALE_UI_DIR}/dist FUNCTION ui_asset_set
  DEPENDS ${ui_build_stamp})

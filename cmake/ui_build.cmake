# The program's asset set: the page, built by npm in this build folder's own copy of ui/ and then
# embedded. Each build folder installs the locked packages into its copy (`npm ci`, when the
# lockfile changed or the install is missing or broken) and builds there (`npm run build`, when a
# source of the page changed), so that two builds of one checkout, and the node_modules of ui/
# itself that the web interface's own tests use, never write each other's files.
set(BRISVALE_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(ui_stage ${CMAKE_BINARY_DIR}/ui)
file(MAKE_DIRECTORY ${ui_stage})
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

# `npm ci` empties node_modules before it installs, and the stamp is written only after it
# succeeded, so an install that was cut off or removed is made again at the next build.
set(ui_install_stamp ${ui_stage}/node_modules/.brisvale-installed)
add_custom_command(OUTPUT ${ui_install_stamp}
  COMMAND ${CMAKE_COMMAND} -E copy ${BRISVALE_UI_DIR}/package.json ${BRISVALE_UI_DIR}/package-lock.json ${ui_stage}
  COMMAND ${NPM_PROGRAM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_install_stamp}
  DEPENDS ${BRISVALE_UI_DIR}/package-lock.json ${BRISVALE_UI_DIR}/package.json
  WORKING_DIRECTORY ${ui_stage}
  COMMENT "Installing the web interface's packages (npm ci)"
  VERBATIM)

# The sources are copied afresh, so that a file removed from ui/ leaves the copy too.
set(ui_build_stamp ${CMAKE_BINARY_DIR}/ui-build.stamp)
add_custom_command(OUTPUT ${ui_build_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ui_stage}/src ${ui_stage}/public
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${BRISVALE_UI_DIR}/src ${ui_stage}/src
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${BRISVALE_UI_DIR}/public ${ui_stage}/public
  COMMAND ${CMAKE_COMMAND} -E copy ${ui_config_files} ${ui_stage}
  COMMAND ${NPM_PROGRAM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_build_stamp}
  DEPENDS ${ui_install_stamp} ${ui_sources} ${ui_config_files}
  WORKING_DIRECTORY ${ui_stage}
  COMMENT "Building the web interface (npm run build)"
  VERBATIM)

brisvale_embed_assets(TARGET brisvale_ui_assets DIR ${ui_stage}/dist FUNCTION ui_asset_set
  DEPENDS ${ui_build_stamp})

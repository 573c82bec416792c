# Builds the front end with Vite into OUT_DIR. Run with cmake -P:
#   -DWEB_DIR=<web/> -DOUT_DIR=<dist> -DNPM=<npm> -DNODE=<node> -DSTAMP=<file>
# Installs web/node_modules first when it is missing (scripts/setup.sh
# normally does that).
if(NOT EXISTS "${WEB_DIR}/node_modules/vite/bin/vite.js")
  message(STATUS "web: installing the front end's packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
execute_process(
  COMMAND "${NODE}" "${WEB_DIR}/node_modules/vite/bin/vite.js" build
          --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE vite_result)
if(NOT vite_result EQUAL 0)
  message(FATAL_ERROR "the front end's Vite build failed")
endif()
file(TOUCH "${STAMP}")

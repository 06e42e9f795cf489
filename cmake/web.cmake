# The front end: the Vite build of web/ into web/dist, re-run when its
# sources, packages or cloud settings change, and its checks as tests.
#
# The cloud settings of the build: one set, read by the Vite build (as
# VITE_MARLUNE_*) and by the shell (the security policy names exactly these
# hosts). The defaults point at the development cloud on this machine; a
# production build sets them with -D.
set(MARLUNE_CLOUD_REGION "eu-central-1" CACHE STRING "Cloud region")
set(MARLUNE_CLOUD_USER_POOL_ID "eu-central-1_devcloud" CACHE STRING "User directory: user pool id")
set(MARLUNE_CLOUD_USER_POOL_CLIENT_ID "devcloudclient" CACHE STRING "User directory: app client id")
set(MARLUNE_CLOUD_IDENTITY_POOL_ID "eu-central-1:00000000-0000-0000-0000-000000000000" CACHE STRING "Identity pool id")
set(MARLUNE_CLOUD_DIRECTORY_ENDPOINT "http://127.0.0.1:47800/directory" CACHE STRING "User directory endpoint")
set(MARLUNE_CLOUD_GRAPHQL_URL "http://127.0.0.1:47800/graphql" CACHE STRING "GraphQL API address")
set(MARLUNE_CLOUD_PUSH_URL "ws://127.0.0.1:47800/push" CACHE STRING "Push WebSocket address")
set(MARLUNE_CLOUD_PROBE_URL "http://127.0.0.1:47800/probe" CACHE STRING "Online probe address")
set(MARLUNE_CLOUD_WORKER_GROUP "" CACHE STRING "User directory group of workers (empty: none)")

set(MARLUNE_WEB_DIR "${PROJECT_SOURCE_DIR}/web")
set(MARLUNE_WEB_DIST "${MARLUNE_WEB_DIR}/dist")
set(MARLUNE_WEB_STAMP "${CMAKE_CURRENT_BINARY_DIR}/web-dist.stamp")

# The settings as the Vite build's environment; rewritten only when they change.
set(MARLUNE_WEB_ENV
  "VITE_MARLUNE_REGION=${MARLUNE_CLOUD_REGION}"
  "VITE_MARLUNE_USER_POOL_ID=${MARLUNE_CLOUD_USER_POOL_ID}"
  "VITE_MARLUNE_USER_POOL_CLIENT_ID=${MARLUNE_CLOUD_USER_POOL_CLIENT_ID}"
  "VITE_MARLUNE_IDENTITY_POOL_ID=${MARLUNE_CLOUD_IDENTITY_POOL_ID}"
  "VITE_MARLUNE_DIRECTORY_ENDPOINT=${MARLUNE_CLOUD_DIRECTORY_ENDPOINT}"
  "VITE_MARLUNE_GRAPHQL_URL=${MARLUNE_CLOUD_GRAPHQL_URL}"
  "VITE_MARLUNE_PUSH_URL=${MARLUNE_CLOUD_PUSH_URL}"
  "VITE_MARLUNE_PROBE_URL=${MARLUNE_CLOUD_PROBE_URL}"
  "VITE_MARLUNE_WORKER_GROUP=${MARLUNE_CLOUD_WORKER_GROUP}")
string(REPLACE ";" "\n" _web_env_text "${MARLUNE_WEB_ENV}")
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/web-cloud.env" CONTENT "${_web_env_text}\n")

find_program(NPM_PROGRAM npm REQUIRED)
file(GLOB_RECURSE MARLUNE_WEB_SOURCES CONFIGURE_DEPENDS
  "${MARLUNE_WEB_DIR}/src/*" "${MARLUNE_WEB_DIR}/public/*")
list(FILTER MARLUNE_WEB_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$|/src/test/")

add_custom_command(OUTPUT "${MARLUNE_WEB_STAMP}"
  COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/web-deps"
  COMMAND ${CMAKE_COMMAND} -E env ${MARLUNE_WEB_ENV} "${NPM_PROGRAM}" run --silent build -- --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch "${MARLUNE_WEB_STAMP}"
  WORKING_DIRECTORY "${MARLUNE_WEB_DIR}"
  DEPENDS ${MARLUNE_WEB_SOURCES}
    "${MARLUNE_WEB_DIR}/index.html" "${MARLUNE_WEB_DIR}/package.json" "${MARLUNE_WEB_DIR}/package-lock.json"
    "${MARLUNE_WEB_DIR}/vite.config.ts" "${MARLUNE_WEB_DIR}/tsconfig.json"
    "${CMAKE_CURRENT_BINARY_DIR}/web-cloud.env"
  COMMENT "Building the front end (Vite)"
  VERBATIM)
add_custom_target(marlune_web DEPENDS "${MARLUNE_WEB_STAMP}")

# Unit tests, type check and lint of the front end.
add_test(NAME web_unit COMMAND "${NPM_PROGRAM}" run --silent test WORKING_DIRECTORY "${MARLUNE_WEB_DIR}")
add_test(NAME web_typecheck COMMAND "${NPM_PROGRAM}" run --silent typecheck WORKING_DIRECTORY "${MARLUNE_WEB_DIR}")
add_test(NAME web_lint COMMAND "${NPM_PROGRAM}" run --silent lint WORKING_DIRECTORY "${MARLUNE_WEB_DIR}")
set_tests_properties(web_unit web_typecheck web_lint PROPERTIES TIMEOUT 600)

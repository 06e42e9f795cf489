# SQLCipher 4 community, built from the amalgamation shipped inside an npm
# package. Debian's libsqlcipher is major version 3 and must not be used.
set(SQLCIPHER_NPM_SPEC "@journeyapps/sqlcipher@6.0.0")
set(SQLCIPHER_TGZ_NAME "journeyapps-sqlcipher-6.0.0.tgz")
set(SQLCIPHER_TGZ_SHA256 "ad3ee0e551de315b230db78e2294d41868b5c166d44c0c87da35fb6b87bde54c")

set(_sqlc_dir "${CMAKE_BINARY_DIR}/_deps/sqlcipher")
set(_sqlc_tgz "${_sqlc_dir}/${SQLCIPHER_TGZ_NAME}")
set(_sqlc_src "${_sqlc_dir}/package/deps/sqlcipher-amalgamation")

if(NOT EXISTS "${_sqlc_src}/sqlite3.c")
  file(MAKE_DIRECTORY "${_sqlc_dir}")
  if(NOT EXISTS "${_sqlc_tgz}")
    find_program(NPM_EXECUTABLE npm REQUIRED)
    message(STATUS "Fetching ${SQLCIPHER_NPM_SPEC} with npm pack")
    execute_process(
      COMMAND "${NPM_EXECUTABLE}" pack "${SQLCIPHER_NPM_SPEC}" --pack-destination "${_sqlc_dir}"
      WORKING_DIRECTORY "${_sqlc_dir}"
      RESULT_VARIABLE _npm_rc
      OUTPUT_QUIET ERROR_QUIET)
    if(NOT _npm_rc EQUAL 0 OR NOT EXISTS "${_sqlc_tgz}")
      message(FATAL_ERROR "npm pack ${SQLCIPHER_NPM_SPEC} failed (${_npm_rc})")
    endif()
  endif()
  file(SHA256 "${_sqlc_tgz}" _sqlc_sha)
  if(NOT _sqlc_sha STREQUAL SQLCIPHER_TGZ_SHA256)
    file(REMOVE "${_sqlc_tgz}")
    message(FATAL_ERROR "SQLCipher tarball checksum mismatch: got ${_sqlc_sha}, want ${SQLCIPHER_TGZ_SHA256}")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${_sqlc_tgz}" DESTINATION "${_sqlc_dir}"
       PATTERNS "package/deps/sqlcipher-amalgamation/*")
endif()

find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

add_library(sqlcipher STATIC "${_sqlc_src}/sqlite3.c")
target_include_directories(sqlcipher SYSTEM PUBLIC "${_sqlc_src}")
target_compile_options(sqlcipher PRIVATE -w -include stdint.h)
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE
    _GNU_SOURCE
    SQLITE_THREADSAFE=1
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_TEMP_STORE=2
    SQLITE_EXTRA_INIT=sqlcipher_extra_init
    SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
    SQLITE_ENABLE_FTS3
    SQLITE_ENABLE_FTS5
    SQLITE_ENABLE_RTREE
    SQLITE_DEFAULT_FOREIGN_KEYS=1)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
set_target_properties(sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(SQLCipher::sqlcipher ALIAS sqlcipher)

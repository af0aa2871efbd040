# cmake -DNPM=<npm> -DDIR=<dir> -DTIMEOUT=<seconds> -P npm_ci.cmake
#
# Brings DIR/node_modules to the versions of DIR/package-lock.json with
# `npm ci` when it is missing or was installed from another lock file (or
# package.json): each install leaves the digests of the two files it came
# from in node_modules/.libcert-installed, and a build that finds other
# digests, or none, installs again. npm ci gets TIMEOUT seconds; it fails
# the build, naming the registry, when it fails.
set(stamp "${DIR}/node_modules/.libcert-installed")
file(SHA256 "${DIR}/package-lock.json" lock)
file(SHA256 "${DIR}/package.json" manifest)
set(want "package-lock.json ${lock}\npackage.json ${manifest}\n")
if(EXISTS "${stamp}")
  file(READ "${stamp}" have)
  if(have STREQUAL want)
    return()
  endif()
  set(why "installed from another lock file")
elseif(EXISTS "${DIR}/node_modules")
  set(why "not installed by npm ci from this lock file")
else()
  set(why "not installed")
endif()

message(STATUS "node-opcua for the OPC UA interop test: npm ci in ${DIR} (${why})")
# --engine-strict: a package that does not declare this node as supported
# fails the install instead of the test.
execute_process(
  COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error --engine-strict
          --fetch-timeout=60000 --fetch-retries=2
  WORKING_DIRECTORY "${DIR}" TIMEOUT ${TIMEOUT}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  if(status MATCHES "^[0-9]+$")
    set(status "exit status ${status}")
  endif()
  execute_process(COMMAND "${NPM}" config get registry TIMEOUT 30
                  OUTPUT_VARIABLE registry OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # What npm said, up to its stack trace, which does not help here.
  if(out MATCHES "\n[^\n]*[ \t]at [^\n]*")
    string(FIND "${out}" "${CMAKE_MATCH_0}" end)
    string(SUBSTRING "${out}" 0 ${end} out)
  endif()
  message(NOTICE "${out}")
  message(FATAL_ERROR
    "npm ci in ${DIR} failed (${status}, within ${TIMEOUT} s): the OPC UA interop test "
    "needs the node-opcua of package-lock.json from the npm registry, ${registry}. Is it "
    "reachable? Configure with -DLIBCERT_NPM_CI=OFF to build without it (the test then skips).")
endif()
file(WRITE "${stamp}" "${want}")

# The native build on x86-64 (amd64) whose program is the release's: linked statically with
# musl as a static PIE. The tests and benchmarks are built with the machine's compiler and C
# library as in any native build.
set(SUPPORT_PACK_MUSL x86_64-linux-musl)
set(SUPPORT_PACK_STATIC_PIE ON)

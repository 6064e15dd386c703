# zstd, for the zstd packing method. Two targets of ours:
#   vellum_zstd_decoder  what the library links (vellum/comp): the decoder
#   vellum_zstd_encoder  what the encoders link (author/encode): the rest
# Both use zstd's advanced API (ZSTD_STATIC_LINKING_ONLY: a custom allocator,
# parameters), which its authors support for static linking only, so both
# builds link zstd statically.
#
# Natively they are Debian's libzstd (libzstd-dev). Debian ships no mingw
# build of zstd: the Windows build compiles Debian's own source package,
# which scripts/install-deps unpacks outside the repository. The decoder is
# lib/common and lib/decompress alone, so the runner carries nothing else;
# the compressor (lib/compress) serves the writer that the Windows tests run.
# That code is not ours: it is built with its own warnings, none an error.
if(NOT VELLUM_PLATFORM STREQUAL "win32")
  find_package(zstd 1.4.5 CONFIG REQUIRED)
  find_package(Threads REQUIRED)
  add_library(vellum_zstd_decoder INTERFACE)
  target_link_libraries(vellum_zstd_decoder INTERFACE zstd::libzstd_static Threads::Threads)
  add_library(vellum_zstd_encoder INTERFACE)
  target_link_libraries(vellum_zstd_encoder INTERFACE vellum_zstd_decoder)
  return()
endif()

set(VELLUM_ZSTD_SOURCE_DIR /usr/local/src/vellum/libzstd CACHE PATH
  "Debian's source of libzstd, unpacked (scripts/install-deps does it)")
set(zstd_lib ${VELLUM_ZSTD_SOURCE_DIR}/lib)
if(NOT EXISTS ${zstd_lib}/zstd.h OR NOT EXISTS ${zstd_lib}/decompress/zstd_decompress.c)
  message(FATAL_ERROR "No zstd source in ${VELLUM_ZSTD_SOURCE_DIR}: run scripts/install-deps, "
    "which unpacks Debian's source package libzstd there, or set VELLUM_ZSTD_SOURCE_DIR")
endif()

# No assembly (its only assembly is for x86-64), no decoders of old frame
# formats, one thread, its xxhash under zstd's own prefix.
set(zstd_definitions ZSTD_DISABLE_ASM=1 ZSTD_LEGACY_SUPPORT=0 XXH_NAMESPACE=ZSTD_)

add_library(vellum_zstd_decoder STATIC
  ${zstd_lib}/common/debug.c
  ${zstd_lib}/common/entropy_common.c
  ${zstd_lib}/common/error_private.c
  ${zstd_lib}/common/fse_decompress.c
  ${zstd_lib}/common/xxhash.c
  ${zstd_lib}/common/zstd_common.c
  ${zstd_lib}/decompress/huf_decompress.c
  ${zstd_lib}/decompress/zstd_ddict.c
  ${zstd_lib}/decompress/zstd_decompress.c
  ${zstd_lib}/decompress/zstd_decompress_block.c)
target_compile_definitions(vellum_zstd_decoder PRIVATE ${zstd_definitions})
target_include_directories(vellum_zstd_decoder SYSTEM PUBLIC ${zstd_lib})

file(GLOB zstd_compress_sources ${zstd_lib}/compress/*.c)
add_library(vellum_zstd_encoder STATIC
  ${zstd_compress_sources} ${zstd_lib}/common/pool.c ${zstd_lib}/common/threading.c)
target_compile_definitions(vellum_zstd_encoder PRIVATE ${zstd_definitions})
target_link_libraries(vellum_zstd_encoder PUBLIC vellum_zstd_decoder)

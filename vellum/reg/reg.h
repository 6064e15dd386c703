// Internals of the settings store: composing a key path under one of the
// maker's two roots, and moving one raw value in or out. Every call opens and
// closes its own key; nothing is cached and no lock is taken.
#pragma once

#include "reg/product.h"
#include "vapi.h"

// Size of a composed key path, NUL included.
constexpr uint32_t kRegKeyPathSize = 260;

// The two roots the flag VREG_SECOND_ROOT chooses between: those of the
// product's identity (the product's, and the patch's).
inline const char* RegMakerRoot() { return kProductIdentity.productRoot; }
inline const char* RegSecondRoot() { return kProductIdentity.patchRoot; }

// The hive the flag VREG_CURRENT_USER chooses.
HKEY RegHive(uint32_t flags);

// Writes the root for the flags into the buffer. FALSE with error 87 for a
// null buffer or a size of 0; a buffer too small holds the root cut to fit.
BOOL BuildKeyPath(uint32_t flags, char* buffer, uint32_t size);

// The root for the flags followed by `key`, into a buffer of kRegKeyPathSize.
// FALSE with error 87 when the whole path does not fit: a cut path would
// name some other key.
BOOL ComposeKeyPath(uint32_t flags, const char* key, char* path);

// Opens the key for reading and queries the value into `buffer` (`size`
// bytes). *type receives the value's type and *sizeOut its size (0 when the
// key cannot be opened). FALSE when the key or value is missing or the value
// is larger than the buffer (the buffer's contents are then not to be relied
// on); no last-error code is set for those.
BOOL ReadRawValue(const char* key, const char* name, uint32_t flags, uint32_t* type,
                  void* buffer, uint32_t size, uint32_t* sizeOut);

// Creates the key (and any missing keys above it) and stores `size` bytes of
// `data` with the type; flushes the key with VREG_FLUSH. FALSE when the key
// cannot be created or the value not stored (no last-error code of its own).
BOOL WriteRawValue(const char* key, const char* name, uint32_t flags, uint32_t type,
                   const void* data, uint32_t size);

// A text read as an unsigned 32-bit number the way the C library's strtoul
// reads it with base 0: leading white space, an optional sign (a minus
// negates), "0x"/"0X" for hexadecimal, a leading 0 for octal, else decimal;
// stops at the first character that is no digit of the base. No digits give
// 0; a number beyond 32 bits gives 0xFFFFFFFF whatever its sign.
uint32_t ParseSettingNumber(const char* text);

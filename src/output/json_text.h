// SPDX-License-Identifier: Zlib
// The JSON text of the output room's JSON writers, which share its escapes.
#pragma once

#include <cstddef>
#include <cstdio>

namespace quorvendalis {

// text[0..n) as a JSON string: quotes, backslashes and control bytes escaped.
void put_json_text(FILE* out, const char* text, size_t n);

// Whether text[0..n) is strict UTF-8, as a JSON string must be.
bool json_text_is_utf8(const char* text, size_t n);

// "key": text, or "key_base64": its base64 form where it is not UTF-8.
void put_json_field(FILE* out, const char* key, const char* text, size_t n);

}  // namespace quorvendalis

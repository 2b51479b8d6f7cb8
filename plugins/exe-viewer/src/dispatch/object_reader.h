// Opens a file's bytes as one of the ten supported kinds: checks what every
// walk relies on, and fails with the reader's text when that is damaged.
// The result borrows `data`, which must outlive it.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "object/object_file.h"

namespace brindle::exe {

std::expected<std::unique_ptr<ObjectFile>, std::string> read_object(Bytes data);

}  // namespace brindle::exe

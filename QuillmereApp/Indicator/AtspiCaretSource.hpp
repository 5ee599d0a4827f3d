#pragma once
#include <memory>

#include "QuillmereApp/Indicator/IndicatorPorts.hpp"

namespace quillmere {

// The caret of the focused text as AT-SPI reports it (screen pixels), read on the AT-SPI thread.
std::shared_ptr<CaretSource> makeAtspiCaretSource();

} // namespace quillmere

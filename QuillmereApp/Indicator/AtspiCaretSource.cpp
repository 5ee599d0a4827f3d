#include "QuillmereApp/Indicator/AtspiCaretSource.hpp"

#include "Platform/Desktop/AtspiClient.hpp"

namespace quillmere {
namespace {

class AtspiCaretSource final : public CaretSource {
public:
    asio::awaitable<std::optional<IndicatorRect>> readFocusedCaretRect() override {
        auto& client = quill::desktop::AtspiClient::shared();
        auto focused = co_await client.focusedObject();
        if (!focused) co_return std::nullopt;
        auto bounds = co_await client.caretBounds(focused);
        if (!bounds) co_return std::nullopt;
        co_return IndicatorRect{bounds->x, bounds->y, bounds->width, bounds->height};
    }
};

} // namespace

std::shared_ptr<CaretSource> makeAtspiCaretSource() { return std::make_shared<AtspiCaretSource>(); }

} // namespace quillmere

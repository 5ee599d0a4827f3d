#pragma once
#include <string>

#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

// The common steps of a plain setting: an equal value changes nothing (false); otherwise it is stored and a
// user save scheduled. `field` maps a configuration to the stored value.
template <typename Field, typename T>
bool storeChangedSetting(AppStore& store, Field field, const T& value) {
    if (field(store.config()) == value) return false;
    store.mutateConfig([&](AppConfig& c) { field(c) = value; });
    store.scheduleConfigSave(false);
    return true;
}

} // namespace quillmere

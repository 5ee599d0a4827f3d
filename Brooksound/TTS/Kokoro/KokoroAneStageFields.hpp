#pragma once
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"

namespace brooksound {

// The field of a per-stage record (members albert ... tail) for one stage.
template <typename Fields>
auto& kokoroStageField(Fields& fields, KokoroAneStage stage) {
    switch (stage) {
    case KokoroAneStage::albert: return fields.albert;
    case KokoroAneStage::postAlbert: return fields.postAlbert;
    case KokoroAneStage::alignment: return fields.alignment;
    case KokoroAneStage::prosody: return fields.prosody;
    case KokoroAneStage::noise: return fields.noise;
    case KokoroAneStage::vocoder: return fields.vocoder;
    case KokoroAneStage::tail: break;
    }
    return fields.tail;
}

} // namespace brooksound

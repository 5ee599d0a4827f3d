// Reference outputs of the wake-word models for fixed generated inputs; see make-wakeword-goldens.sh.
// The inputs are generated the same way by tests/QuillmereApp/WakeWordFixtures.
const ort = require('onnxruntime-node');
const fs = require('fs');
const path = require('path');

const [modelsDir, outFile] = process.argv.slice(2);
const f32 = Math.fround;

// The clip: a 440 Hz tone switching between two levels every quarter second, over a slow sine.
function clip(n) {
  const out = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    const level = i % 8000 < 4000 ? 1.0 : 0.2;
    out[i] = f32(3000.0 * Math.sin(2 * Math.PI * 440.0 * i / 16000.0) * level + 500.0 * Math.sin(0.0137 * i));
  }
  return out;
}

// A seeded linear congruential generator, values in [-scale, scale].
function lcg(seed, n, scale) {
  let s = seed >>> 0;
  const out = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    const u = f32((s >>> 8) / 16777216);
    out[i] = f32(f32(f32(u * 2) - 1) * scale);
  }
  return out;
}

async function run(file, inputName, data, dims, outputName) {
  const session = await ort.InferenceSession.create(path.join(modelsDir, file));
  const result = await session.run({ [inputName]: new ort.Tensor('float32', data, dims) }, [outputName]);
  return result[outputName];
}

(async () => {
  const golden = {};
  const short = await run('melspectrogram.onnx', 'input', clip(1760), [1, 1760], 'output');
  golden.mel1760 = { dims: short.dims, values: Array.from(short.data) };
  const long = await run('melspectrogram.onnx', 'input', clip(32480), [1, 32480], 'output');
  golden.mel32480 = { dims: long.dims, values: Array.from(long.data) };

  // The windows of hops 9 ... 24 of the scaled frames, as the detector builds them.
  const frames = long.data.length / 32;
  const windows = new Float32Array(16 * 76 * 32);
  for (let k = 9, w = 0; k < 25; ++k, ++w) {
    const end = frames - 8 * (24 - k), start = end - 76;
    for (let q = 0; q < 76 * 32; ++q) windows[w * 76 * 32 + q] = f32(f32(long.data[start * 32 + q] * f32(0.1)) + 2.0);
  }
  const emb = await run('embedding_model.onnx', 'input_1', windows, [16, 76, 32, 1], 'conv2d_19');
  golden.embeddings = { dims: emb.dims, values: Array.from(emb.data) };

  const embeddings = Float32Array.from(emb.data);
  const alexa = await run('alexa_v0.1.onnx', 'onnx::Flatten_0', embeddings, [1, 16, 96], '13');
  golden.alexa = Array.from(alexa.data);
  golden.jarvis = {};
  golden.jarvis.embeddings = Array.from((await run('hey_jarvis_v0.1.onnx', 'x.1', embeddings, [1, 16, 96], '53')).data);
  golden.jarvis.lcg2 = Array.from((await run('hey_jarvis_v0.1.onnx', 'x.1', lcg(2, 1536, 0.5), [1, 16, 96], '53')).data);
  golden.jarvis.constant = Array.from((await run('hey_jarvis_v0.1.onnx', 'x.1', new Float32Array(1536).fill(0.1), [1, 16, 96], '53')).data);
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  fs.writeFileSync(outFile, JSON.stringify(golden) + '\n');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

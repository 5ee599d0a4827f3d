// Reference outputs of the voice-activity ONNX files for a fixed generated input, two chunks with the
// state carried; see make-wakeword-goldens.sh. tests/QuillmereApp/WakeWordFixtures generates the same input.
const ort = require('onnxruntime-node');
const fs = require('fs');
const path = require('path');

const [distDir, outFile] = process.argv.slice(2);
const f32 = Math.fround;

// A voiced-like sound: 140 Hz with harmonics under a 4 Hz envelope.
function voiced(n) {
  const out = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    const t = i / 16000.0;
    let v = 0;
    for (let h = 1; h <= 6; ++h) v += Math.sin(2 * Math.PI * 140.0 * h * t) / h;
    out[i] = f32(0.3 * v * (0.6 + 0.4 * Math.sin(2 * Math.PI * 4.0 * t)));
  }
  return out;
}

(async () => {
  const golden = {};
  const audio = voiced(1024);
  for (const name of ['legacy', 'v5', 'v6']) {
    const session = await ort.InferenceSession.create(path.join(distDir, `silero_vad_${name}.onnx`));
    const sr = new ort.Tensor('int64', BigInt64Array.from([16000n]), []);
    let state = name === 'legacy' ? { h: new Float32Array(128), c: new Float32Array(128) } : { state: new Float32Array(256) };
    const outputs = [];
    for (let step = 0; step < 2; ++step) {
      const feeds = { input: new ort.Tensor('float32', audio.slice(step * 512, step * 512 + 512), [1, 512]), sr };
      if (name === 'legacy') {
        feeds.h = new ort.Tensor('float32', state.h, [2, 1, 64]);
        feeds.c = new ort.Tensor('float32', state.c, [2, 1, 64]);
      } else {
        feeds.state = new ort.Tensor('float32', state.state, [2, 1, 128]);
      }
      const r = await session.run(feeds);
      outputs.push(r.output.data[0]);
      state = name === 'legacy' ? { h: r.hn.data, c: r.cn.data } : { state: r.stateN.data };
    }
    golden[name] = { outputs, state: Array.from(name === 'legacy' ? state.h : state.state) };
  }
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  fs.writeFileSync(outFile, JSON.stringify(golden) + '\n');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

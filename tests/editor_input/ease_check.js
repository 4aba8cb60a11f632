// Reads the editor's samples (ease_samples) on standard input and checks every value
// against the bezier-easing package within 1e-4; exits 1 naming the first that differs.
const BezierEasing = require('bezier-easing');

let text = '';
process.stdin.on('data', (chunk) => (text += chunk));
process.stdin.on('end', () => {
  const data = JSON.parse(text);
  let worst = 0;
  const check = (what, got, want) => {
    const d = Math.abs(got - want);
    worst = Math.max(worst, d);
    if (!(d <= 1e-4)) {
      console.error(`${what}: ${got} against ${want}`);
      process.exit(1);
    }
  };
  if (data.curves.length < 3) process.exit(1);
  for (const c of data.curves) {
    const ease = BezierEasing(...c.points);
    if (c.v.length !== 101) process.exit(1);
    c.v.forEach((v, i) => check(`curve ${c.points} at ${i / 100}`, v, ease(i / 100)));
  }
  const std = BezierEasing(0.2, 0, 0, 1);
  if (data.smooth.v.length !== 101) process.exit(1);
  data.smooth.v.forEach((v, i) => {
    const ms = data.smooth.ms[i];
    check(`smooth value at ${ms} ms`, v, ms >= 260 ? 1 : std(ms / 260));
  });
  console.log(`largest difference ${worst}`);
});

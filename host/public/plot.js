// A small live plot on a canvas: the chosen device-object fields over the last 30 seconds,
// each scaled to its own range (duty targets 0 to 100 %, the supply reading 0 to 4095, other
// fields to the largest value seen).
const COLOURS = ['#1f6feb', '#d1242f', '#1a7f37', '#8250df', '#bf8700', '#0a7ea4', '#cf222e', '#6e7781'];
const RANGES = { pwm1: 100, pwm2: 100, en_gd_in1: 100, ph_gd_in2: 100, VM_ADC: 4095 };
const DEFAULT = ['VM_ADC', 'pwm1', 'pwm2'];
// The fields worth plotting: readings, duty targets, frequencies and ramp pacing.
const PLOTTABLE = ['VM_ADC', 'pwm1', 'pwm2', 'en_gd_in1', 'ph_gd_in2', 'PWM1freq', 'PWM2freq', 'GD_PWM_freq', 'accRate1', 'accRate3', 'accRate4'];
const WINDOW_MS = 30000;
const MAX_SAMPLES = 2000;

export class Plot {
  constructor(canvas) {
    this.canvas = canvas;
    this.samples = [];
    this.chosen = new Set();
    this.fields = [];
  }

  setFields(fields, box) {
    this.fields = PLOTTABLE.map((n) => fields.find((f) => f.name === n)).filter(Boolean);
    box.replaceChildren();
    this.fields.forEach((f, i) => {
      const colour = COLOURS[i % COLOURS.length];
      f.colour = colour;
      const input = document.createElement('input');
      input.type = 'checkbox';
      input.id = `plot-${f.name}`;
      input.checked = DEFAULT.includes(f.name);
      if (input.checked) this.chosen.add(f.name);
      input.addEventListener('change', () => {
        if (input.checked) this.chosen.add(f.name);
        else this.chosen.delete(f.name);
        this.draw();
      });
      const label = document.createElement('label');
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = colour;
      label.append(input, swatch, f.name);
      box.append(label);
    });
  }

  load(history) {
    this.samples = history.slice(-MAX_SAMPLES);
  }

  add(sample) {
    const last = this.samples.at(-1);
    if (last && last[0] === sample[0]) return;
    this.samples.push(sample);
    if (this.samples.length > MAX_SAMPLES) this.samples.shift();
  }

  draw() {
    const c = this.canvas;
    const dpr = window.devicePixelRatio || 1;
    const w = c.clientWidth, h = c.clientHeight;
    if (c.width !== Math.round(w * dpr)) {
      c.width = Math.round(w * dpr);
      c.height = Math.round(h * dpr);
    }
    const g = c.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    const left = 34, right = 8, top = 8, bottom = 20;
    const pw = w - left - right, ph = h - top - bottom;
    g.font = '11px system-ui, sans-serif';
    g.strokeStyle = '#e3e6ec';
    g.fillStyle = '#667085';
    g.lineWidth = 1;
    for (let i = 0; i <= 4; i++) {
      const y = top + (ph * i) / 4;
      g.beginPath();
      g.moveTo(left, y);
      g.lineTo(left + pw, y);
      g.stroke();
      g.fillText(`${100 - i * 25}%`, 2, y + 4);
    }
    const now = this.samples.length ? this.samples.at(-1)[0] : Date.now();
    for (let s = 0; s <= 30; s += 10) g.fillText(`-${30 - s} s`, left + (pw * s) / 30 - 12, h - 5);
    const visible = this.samples.filter(([t]) => t >= now - WINDOW_MS);
    let legendX = left + 6;
    for (const f of this.fields) {
      if (!this.chosen.has(f.name)) continue;
      const max = RANGES[f.name] ?? Math.max(1, ...visible.map(([, v]) => v[f.name] ?? 0)) * 1.1;
      g.strokeStyle = f.colour;
      g.lineWidth = 1.6;
      g.beginPath();
      visible.forEach(([t, v], i) => {
        const x = left + pw * (1 - (now - t) / WINDOW_MS);
        const y = top + ph * (1 - Math.min(1, (v[f.name] ?? 0) / max));
        if (i === 0) g.moveTo(x, y);
        else g.lineTo(x, y);
      });
      g.stroke();
      const last = visible.at(-1);
      const label = `${f.name} ${last ? last[1][f.name] : '–'}`;
      g.fillStyle = f.colour;
      g.fillText(label, legendX, top + 12);
      legendX += g.measureText(label).width + 14;
    }
  }
}

// The page's colour scheme: 25 dark colour roles computed from one hue in CIE LCh (the
// recipe the game client colours its own menus with), or the fixed pink default. Nothing
// here touches the document until a function is called, so node can import the module.

// Each role: its default colour, then the recipe's lightness, chroma and hue offset.
const ROLES = [
  ["primary", "ffb0cb", 80, 42, 0],
  ["on-primary", "5e1133", 20, 42, 0],
  ["primary-container", "7b2949", 30, 42, 0],
  ["on-primary-container", "ffd9e3", 90, 42, 0],
  ["secondary", "e2bdc7", 80, 16, 0],
  ["on-secondary", "422931", 20, 16, 0],
  ["secondary-container", "5a3f47", 30, 16, 0],
  ["on-secondary-container", "ffd9e3", 90, 16, 0],
  ["tertiary", "efbd94", 80, 30, 60],
  ["on-tertiary", "48290c", 20, 30, 60],
  ["tertiary-container", "623f20", 30, 30, 60],
  ["on-tertiary-container", "ffdcc2", 90, 30, 60],
  ["surface", "191113", 6, 5, 0],
  ["on-surface", "efdfe2", 90, 5, 0],
  ["on-surface-variant", "d5c2c6", 80, 10, 0],
  ["surface-container-lowest", "140c0e", 4, 5, 0],
  ["surface-container-low", "22191c", 10, 5, 0],
  ["surface-container", "261d20", 12, 5, 0],
  ["surface-container-high", "31282a", 17, 5, 0],
  ["surface-container-highest", "3c3235", 22, 5, 0],
  ["outline", "9e8c90", 60, 10, 0],
  ["outline-variant", "514347", 30, 10, 0],
  ["inverse-surface", "efdfe2", 90, 5, 0],
  ["inverse-on-surface", "372e30", 20, 5, 0],
  ["inverse-primary", "984061", 40, 42, 0],
];

export const TOKENS = Object.freeze(ROLES.map(([token]) => token));

export const RECIPE = Object.freeze(
  Object.fromEntries(ROLES.map(([token, , lightness, chroma, offset]) => [token, Object.freeze({ lightness, chroma, offset })])),
);

// The default scheme is a table of its own, softer than the recipe at any hue.
export const DEFAULT = Object.freeze(
  Object.fromEntries(
    ROLES.map(([token, hex]) => [token, Object.freeze([0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)))]),
  ),
);

export const WHITE = Object.freeze({ x: 0.95047, y: 1.0, z: 1.08883 });

// Exact fractions: the shortened decimals put a visible step into dark tones.
const EPSILON = 216 / 24389;
const KAPPA = 24389 / 27;

const FADE_MS = 350;
const GAMUT_SLACK = 0.0001;
const CHROMA_STEPS = 18;

// Linear sRGB channels of a CIE LCh colour (lightness, chroma, hue in degrees).
export function lchToLinear(l, c, h) {
  const a = c * Math.cos((h * Math.PI) / 180);
  const b = c * Math.sin((h * Math.PI) / 180);
  const fy = (l + 16) / 116;
  const fx = fy + a / 500;
  const fz = fy - b / 200;
  const inverse = (t) => (t * t * t > EPSILON ? t * t * t : (116 * t - 16) / KAPPA);
  const x = inverse(fx) * WHITE.x;
  const y = inverse(fy) * WHITE.y;
  const z = inverse(fz) * WHITE.z;
  return [
    3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
    -0.969266 * x + 1.8760108 * y + 0.041556 * z,
    0.0556434 * x - 0.2040259 * y + 1.0572252 * z,
  ];
}

export function inGamut(linear) {
  return linear.every((v) => v >= -GAMUT_SLACK && v <= 1 + GAMUT_SLACK);
}

// Gamma-encoded 0…255 channels of linear ones, clamped, halves rounded up.
export function toSrgb(linear) {
  return linear.map((channel) => {
    const v = Math.min(1, Math.max(0, channel));
    const encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055;
    return Math.floor(encoded * 255 + 0.5);
  });
}

// The colour of that lightness and hue with as much of the chroma as sRGB can show.
export function tone(lightness, chroma, hue) {
  const wanted = lchToLinear(lightness, chroma, hue);
  if (inGamut(wanted)) return toSrgb(wanted);
  let low = 0;
  let high = chroma;
  let best = lchToLinear(lightness, 0, hue);
  for (let i = 0; i < CHROMA_STEPS; i++) {
    const mid = (low + high) / 2;
    const candidate = lchToLinear(lightness, mid, hue);
    if (inGamut(candidate)) {
      low = mid;
      best = candidate;
    } else {
      high = mid;
    }
  }
  return toSrgb(best);
}

// [lightness, chroma, hue in degrees 0…360) of gamma-encoded 0…255 channels.
export function toLch(r, g, b) {
  const linear = (channel) => {
    const v = channel / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const R = linear(r);
  const G = linear(g);
  const B = linear(b);
  const x = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
  const y = 0.2126729 * R + 0.7151522 * G + 0.072175 * B;
  const z = 0.0193339 * R + 0.119192 * G + 0.9503041 * B;
  const f = (t) => (t > EPSILON ? Math.cbrt(t) : (KAPPA * t + 16) / 116);
  const fx = f(x / WHITE.x);
  const fy = f(y / WHITE.y);
  const fz = f(z / WHITE.z);
  const a = 500 * (fx - fy);
  const bb = 200 * (fy - fz);
  let h = (Math.atan2(bb, a) * 180) / Math.PI;
  if (h < 0) h += 360;
  return [116 * fy - 16, Math.sqrt(a * a + bb * bb), h];
}

// All 25 roles for a hue in degrees, or the default scheme for null (and undefined).
export function scheme(hue) {
  const result = {};
  for (const token of TOKENS) {
    if (hue == null) {
      result[token] = [...DEFAULT[token]];
    } else {
      const { lightness, chroma, offset } = RECIPE[token];
      result[token] = tone(lightness, chroma, hue + offset);
    }
  }
  return result;
}

const rgb = ([r, g, b]) => `rgb(${r} ${g} ${b})`;

// Writes every role onto the root element, where it outranks the stylesheet's defaults.
export function paint(colours) {
  const style = document.documentElement.style;
  for (const token of TOKENS) style.setProperty(`--${token}`, rgb(colours[token]));
}

let current = scheme(null);
let animation = 0;

// Moves the page to a hue's scheme (null: the default). The first step runs before the call
// returns; "themechange" goes out only once a fade has painted its target.
export function setHue(hue = null, animate = true) {
  const from = current;
  const to = scheme(hue);
  if (animation) cancelAnimationFrame(animation);
  animation = 0;
  const start = performance.now();
  const step = (now) => {
    // A frame's time stamp can precede the call that asked for it; never fade backwards.
    const t = animate ? Math.min(1, Math.max(0, (now - start) / FADE_MS)) : 1;
    const eased = 1 - (1 - t) ** 3;
    const next = {};
    for (const token of TOKENS) {
      next[token] = from[token].map((channel, i) => Math.floor(channel + (to[token][i] - channel) * eased + 0.5));
    }
    current = next;
    paint(current);
    if (t < 1) {
      animation = requestAnimationFrame(step);
    } else {
      animation = 0;
      document.dispatchEvent(new Event("themechange"));
    }
  };
  step(start);
}

const BINS = 36;
const SAMPLE_WIDTH = 64;
const SAMPLE_HEIGHT = 36;

// Chroma per 10° hue bin of RGBA bytes, counting only opaque, mid-light, colourful pixels.
export function hueBins(rgba) {
  const bins = new Float64Array(BINS);
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    if (rgba[i + 3] < 128) continue;
    const [l, c, h] = toLch(rgba[i], rgba[i + 1], rgba[i + 2]);
    if (l < 15 || l > 92 || c < 12) continue;
    bins[Math.floor(h / 10) % BINS] += c;
  }
  return bins;
}

// The centre of the heaviest bin after smoothing around the circle (5, 15, …, 355); the
// lower bin wins a tie, and an empty histogram has no hue (null).
export function pickHue(bins) {
  let winner = -1;
  let best = 0;
  for (let i = 0; i < BINS; i++) {
    const weight = 0.5 * bins[(i + BINS - 1) % BINS] + bins[i] + 0.5 * bins[(i + 1) % BINS];
    if (weight > best) {
      best = weight;
      winner = i;
    }
  }
  return winner < 0 ? null : winner * 10 + 5;
}

// The dominant hue of anything a 2D canvas can draw, from a fixed 64 × 36 sample; null for
// a picture the page may not read.
export function hueOf(image) {
  let pixels;
  try {
    const canvas = document.createElement("canvas");
    canvas.width = SAMPLE_WIDTH;
    canvas.height = SAMPLE_HEIGHT;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(image, 0, 0, SAMPLE_WIDTH, SAMPLE_HEIGHT);
    pixels = context.getImageData(0, 0, SAMPLE_WIDTH, SAMPLE_HEIGHT).data;
  } catch {
    return null;
  }
  return pickHue(hueBins(pixels));
}

// The hue slider's track: every hue at the strength the schemes use.
export function hueGradient() {
  const stops = [];
  for (let h = 0; h <= 360; h += 20) stops.push(`${rgb(tone(72, 46, h))} ${(h / 3.6).toFixed(1)}%`);
  return `linear-gradient(to right, ${stops.join(", ")})`;
}

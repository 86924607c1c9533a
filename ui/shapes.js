import { $$ } from "./dom.js";

const SVG = "http://www.w3.org/2000/svg";

// The scalloped outlines the page draws, by the name in data-shape.
export const SHAPES = {
  cookie7: { lobes: 7, depth: 0.075 },
  cookie8: { lobes: 8, depth: 0.08 },
  cookie9: { lobes: 9, depth: 0.065 },
  cookie12: { lobes: 12, depth: 0.05 },
  burst: { lobes: 8, depth: 0.2 },
};

// Two decimals, and never "-0.00" for a value that rounds to nothing.
function fixed(value) {
  const written = value.toFixed(2);
  return written === "-0.00" ? "0.00" : written;
}

// Path data of an outline in the view box -100…100: 240 points on a circle
// whose radius swings by `depth` once per lobe.
export function shapePath({ lobes, depth }) {
  const points = [];
  for (let i = 0; i < 240; i++) {
    const angle = (i / 240) * 2 * Math.PI;
    const radius = 100 * (1 - depth + depth * Math.cos(lobes * angle));
    points.push(`${fixed(Math.cos(angle) * radius)},${fixed(Math.sin(angle) * radius)}`);
  }
  return `M${points.join("L")}Z`;
}

// The wavy bar's line: period 40, amplitude 2.6 around the middle of a strip
// 12 high, 2400 long, so sliding it by one period shows no seam.
export function wavePath() {
  const points = [];
  for (let x = 0; x <= 2400; x += 4) {
    points.push(`${x},${fixed(6 + 2.6 * Math.sin((x / 40) * 2 * Math.PI))}`);
  }
  return `M${points.join("L")}`;
}

function pathElement(data) {
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("d", data);
  return path;
}

// Draws every shape and wave of `root` once.
export function drawShapes(root = document) {
  for (const svg of $$("svg[data-shape]", root)) {
    const shape = SHAPES[svg.dataset.shape];
    if (shape) svg.replaceChildren(pathElement(shapePath(shape)));
  }
  const wave = wavePath();
  for (const svg of $$(".wave", root)) svg.replaceChildren(pathElement(wave));
}

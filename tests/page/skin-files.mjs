// Skin files made for the tests: real PNGs of any size, padded to an exact
// byte count when asked, with a face whose colours the tests can look for.

import { crc32, deflateSync } from "node:zlib";

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// The colour of texel (x, y): the face square (8…15, 8…15) in `face`, the
// outer layer transparent as in most skins, the rest a pattern of opaque
// greys.
export const FACE = [200, 40, 60, 255];

const OUTER = [
  [32, 0, 32, 16],
  [0, 32, 56, 16],
  [0, 48, 16, 16],
  [48, 48, 16, 16],
];

function texel(x, y, face, hat) {
  if (x >= 8 && x < 16 && y >= 8 && y < 16) return face;
  if (hat && x === 40 && y === 8) return hat;
  if (OUTER.some(([ox, oy, w, h]) => x >= ox && x < ox + w && y >= oy && y < oy + h)) return [0, 0, 0, 0];
  const grey = 60 + ((x * 7 + y * 13) % 120);
  return [grey, grey, grey, 255];
}

// An RGBA PNG of width × height; with `hat`, the hat layer's texel over the
// face's top left has that colour; with `bytes`, a text chunk pads it to
// that size exactly.
export function skinPng({ width = 64, height = 64, bytes = null, face = FACE, hat = null } = {}) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y++) {
    rows.push(Buffer.from([0]));
    for (let x = 0; x < width; x++) rows.push(Buffer.from(texel(x, y, face, hat)));
  }
  const parts = [
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
  ];
  const end = chunk("IEND", Buffer.alloc(0));
  if (bytes !== null) {
    const used = parts.reduce((sum, part) => sum + part.length, 0) + end.length;
    // A text chunk costs 12 bytes around its keyword, separator and text.
    const room = bytes - used - 12 - 4;
    if (room < 0) throw new Error(`a skin of ${bytes} bytes cannot hold its picture`);
    parts.push(chunk("tEXt", Buffer.concat([Buffer.from("pad\0", "latin1"), Buffer.alloc(room, 0x61)])));
  }
  return Buffer.concat([...parts, end]);
}

export function base64(buffer) {
  return buffer.toString("base64");
}

// A skin as player_skin answers it.
export function skinUrl(options) {
  return `data:image/png;base64,${base64(skinPng(options))}`;
}

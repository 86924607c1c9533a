// The player figure's geometry in skin texels: x to the viewer's right when the figure faces
// the viewer, y up from the feet, the face looking along +z. Pure, so node can test it.

export function rotateX([x, y, z], angle) {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  return [x, y * c - z * s, y * s + z * c];
}

export function rotateY([x, y, z], angle) {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  return [x * c + z * s, y, -x * s + z * c];
}

const add = (p, q) => [p[0] + q[0], p[1] + q[1], p[2] + q[2]];
const sub = (p, q) => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];

// The six parts in drawing order, standing in a walking pose: right arm back, right leg
// forward, the head turned a little towards the viewer's right.
export function parts(slim) {
  const arm = slim ? 3 : 4;
  const side = 4 + arm / 2;
  const swing = (angle) => (p) => rotateX(p, angle);
  return [
    { name: "head", size: [8, 8, 8], centre: [0, 28, 0], inner: [0, 0], outer: [32, 0], growth: 0.5, joint: [0, 24, 0], pose: (p) => rotateY(p, 0.12) },
    { name: "body", size: [8, 12, 4], centre: [0, 18, 0], inner: [16, 16], outer: [16, 32], growth: 0.25, joint: null, pose: null },
    { name: "right arm", size: [arm, 12, 4], centre: [-side, 18, 0], inner: [40, 16], outer: [40, 32], growth: 0.25, joint: [-side, 22, 0], pose: swing(0.3) },
    { name: "left arm", size: [arm, 12, 4], centre: [side, 18, 0], inner: [32, 48], outer: [48, 48], growth: 0.25, joint: [side, 22, 0], pose: swing(-0.3) },
    { name: "right leg", size: [4, 12, 4], centre: [-2, 6, 0], inner: [0, 16], outer: [0, 32], growth: 0.25, joint: [-2, 12, 0], pose: swing(-0.26) },
    { name: "left leg", size: [4, 12, 4], centre: [2, 6, 0], inner: [16, 48], outer: [0, 48], growth: 0.25, joint: [2, 12, 0], pose: swing(0.26) },
  ];
}

// A box's six faces as the skin format lays them out. corner is where texel (0, 0) of the
// face lies, relative to the box's centre; u and v are one texel's step along the texture's
// columns and rows. A grown box stretches the same texels over its larger sides.
export function faces([w, h, d], [u, v], growth) {
  const X = w / 2 + growth;
  const Y = h / 2 + growth;
  const Z = d / 2 + growth;
  const sx = (2 * X) / w;
  const sy = (2 * Y) / h;
  const sz = (2 * Z) / d;
  return [
    { name: "front", normal: [0, 0, 1], rect: [u + d, v + d, w, h], corner: [-X, Y, Z], u: [sx, 0, 0], v: [0, -sy, 0] },
    { name: "back", normal: [0, 0, -1], rect: [u + 2 * d + w, v + d, w, h], corner: [X, Y, -Z], u: [-sx, 0, 0], v: [0, -sy, 0] },
    { name: "right side", normal: [-1, 0, 0], rect: [u, v + d, d, h], corner: [-X, Y, -Z], u: [0, 0, sz], v: [0, -sy, 0] },
    { name: "left side", normal: [1, 0, 0], rect: [u + d + w, v + d, d, h], corner: [X, Y, Z], u: [0, 0, -sz], v: [0, -sy, 0] },
    { name: "top", normal: [0, 1, 0], rect: [u + d, v, w, d], corner: [-X, Y, -Z], u: [sx, 0, 0], v: [0, 0, sz] },
    { name: "bottom", normal: [0, -1, 0], rect: [u + d + w, v, w, d], corner: [-X, -Y, Z], u: [sx, 0, 0], v: [0, 0, -sz] },
  ];
}

// Every part's two layers with their faces posed in figure space; only the turn of the whole
// figure (yaw, pitch) is left to each frame.
export function buildModel(slim) {
  return parts(slim).map((part) => {
    const pose = part.pose ?? ((p) => p);
    const place = (p) => {
      const point = add(part.centre, p);
      return part.joint ? add(part.joint, pose(sub(point, part.joint))) : point;
    };
    const layer = (origin, growth, outer) => ({
      outer,
      faces: faces(part.size, origin, growth).map((face) => ({
        name: face.name,
        rect: face.rect,
        corner: place(face.corner),
        u: pose(face.u),
        v: pose(face.v),
        normal: pose(face.normal),
      })),
    });
    return { name: part.name, centre: part.centre, layers: [layer(part.inner, 0, false), layer(part.outer, part.growth, true)] };
  });
}

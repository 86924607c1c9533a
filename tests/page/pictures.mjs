// Pictures for the page tests, painted by the browser itself: a landscape
// whose sky gives it a dominant hue.

async function painted(browser, paint, options) {
  const page = await browser.newPage();
  try {
    const base64 = await page.evaluate(
      async ([source, settings]) => {
        const draw = new Function(`return (${source})`)();
        const canvas = new OffscreenCanvas(settings.width, settings.height);
        draw(canvas.getContext("2d"), settings);
        const blob = await canvas.convertToBlob({ type: settings.type, quality: 0.92 });
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let text = "";
        for (let at = 0; at < bytes.length; at += 0x8000) {
          text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
        }
        return btoa(text);
      },
      [paint.toString(), options],
    );
    return Buffer.from(base64, "base64");
  } finally {
    await page.close();
  }
}

function landscape(context, { width, height, hue, grain }) {
  const sky = context.createLinearGradient(0, 0, 0, height);
  sky.addColorStop(0, `hsl(${hue} 70% 64%)`);
  sky.addColorStop(1, `hsl(${hue + 20} 60% 34%)`);
  context.fillStyle = sky;
  context.fillRect(0, 0, width, height);
  context.fillStyle = `hsl(${hue + 30} 90% 84%)`;
  context.beginPath();
  context.arc(width * 0.7, height * 0.3, height * 0.11, 0, 2 * Math.PI);
  context.fill();
  for (const [row, lightness] of [
    [0, 24],
    [1, 13],
  ]) {
    context.fillStyle = `hsl(${hue - 30} 35% ${lightness}%)`;
    context.beginPath();
    context.moveTo(0, height);
    for (let x = 0; x <= width; x += width / 16) {
      const wave = Math.sin((x / width) * Math.PI * (2 + row) + row) * height * 0.07;
      context.lineTo(x, height * (0.64 + 0.12 * row) - wave);
    }
    context.lineTo(width, height);
    context.fill();
  }
  if (!grain) return;
  // A screenshot's fine detail, so that it decodes and encodes like one.
  const pixels = context.getImageData(0, 0, width, height);
  let seed = 7;
  for (let at = 0; at < pixels.data.length; at += 4) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    const shift = ((seed >> 16) % 25) - 12;
    pixels.data[at] += shift;
    pixels.data[at + 1] += shift;
    pixels.data[at + 2] += shift;
  }
  context.putImageData(pixels, 0, 0);
}

// {bytes, type} of a landscape of `hue` at the given size.
export async function paintLandscape(browser, { width, height, hue, type = "image/png", grain = false }) {
  return { bytes: await painted(browser, landscape, { width, height, hue, type, grain }), type };
}

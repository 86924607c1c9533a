// Pictures as the views read them: decoded from an address, and files or
// blobs as data URLs.

// With `cors` the picture is asked for in the anonymous cross-origin mode,
// so a canvas it is drawn on can still be read.
export function loadImage(source, cors = false) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    if (cors) image.crossOrigin = "anonymous";
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("picture did not load"));
    image.src = source;
  });
}

export function dataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

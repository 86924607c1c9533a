// An endless animation makes the engine paint a frame of its element as often
// as it can, and in a web view that paints on the processor every frame costs
// the same fixed round between its processes, however few pixels change. A
// slow endless motion moves less than a pixel a frame at that rate: where its
// rule names a rate in --frame-rate, it asks for no more frames than that,
// where the engine lets a page choose (Animation.frameRate).

function frameRateOf(style) {
  const rate = Number.parseFloat(style.getPropertyValue("--frame-rate"));
  return rate > 0 ? rate : null;
}

export function limitFrameRates(root = document) {
  if (typeof Animation === "undefined" || !("frameRate" in Animation.prototype)) return;
  root.addEventListener("animationstart", (event) => {
    const pseudo = event.pseudoElement || null;
    const rate = frameRateOf(getComputedStyle(event.target, pseudo));
    if (!rate) return;
    for (const animation of event.target.getAnimations({ subtree: pseudo !== null })) {
      const effect = animation.effect;
      if (
        animation.animationName === event.animationName &&
        effect?.target === event.target &&
        (effect.pseudoElement ?? null) === pseudo
      ) {
        animation.frameRate = rate;
      }
    }
  });
}

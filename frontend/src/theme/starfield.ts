// The star field of the "dark-starry" theme, as plain functions over a 2D context so that the
// component only wires them to the window.

export interface Star {
  x: number;
  y: number;
  r: number;
  speed: number;
  phase: number;
}

/** One star per 18000 square pixels of the window, each value from a fresh random number. */
export function makeStars(width: number, height: number, random: () => number = Math.random): Star[] {
  const count = Math.floor((width * height) / 18000);
  const stars: Star[] = [];
  for (let i = 0; i < count; i++) {
    stars.push({
      x: random() * width,
      y: random() * height,
      r: 0.4 + 1.2 * random(),
      speed: 0.3 + 0.5 * random(),
      phase: 2 * Math.PI * random(),
    });
  }
  return stars;
}

/** Twinkles between 0.2 and 0.7. */
export function starAlpha(star: Star, t: number): number {
  return 0.2 + 0.5 * (0.5 + 0.5 * Math.sin(0.001 * t * star.speed + star.phase));
}

export function drawStars(ctx: CanvasRenderingContext2D, width: number, height: number, stars: Star[], t: number): void {
  ctx.clearRect(0, 0, width, height);
  const glows: [number, number, number, string][] = [
    [0.8 * width, 0.1 * height, 300, 'rgba(124,58,237,0.06)'],
    [0.15 * width, 0.85 * height, 250, 'rgba(6,182,212,0.04)'],
  ];
  for (const [x, y, radius, colour] of glows) {
    const gradient = ctx.createRadialGradient(x, y, 0, x, y, radius);
    gradient.addColorStop(0, colour);
    gradient.addColorStop(1, 'transparent');
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, width, height);
  }
  for (const star of stars) {
    ctx.beginPath();
    ctx.arc(star.x, star.y, star.r, 0, 2 * Math.PI);
    ctx.fillStyle = `rgba(167,139,250,${starAlpha(star, t)})`;
    ctx.fill();
  }
}

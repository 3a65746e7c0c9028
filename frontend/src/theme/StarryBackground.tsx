import { useEffect, useRef } from 'react';
import { drawStars, makeStars, type Star } from './starfield';

/** The animated star field behind the page; mounted only while the theme is "dark-starry". */
export function StarryBackground() {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    let stars: Star[] = [];
    let width = 0;
    let height = 0;
    // CSS pixels, no device-pixel scaling: the field is soft by design and stays cheap.
    const setUp = () => {
      width = window.innerWidth;
      height = window.innerHeight;
      canvas.width = width;
      canvas.height = height;
      stars = makeStars(width, height);
    };
    let frame = 0;
    const tick = (t: number) => {
      drawStars(ctx, width, height, stars, t);
      frame = requestAnimationFrame(tick);
    };
    setUp();
    window.addEventListener('resize', setUp);
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', setUp);
    };
  }, []);

  return (
    <canvas
      ref={canvasRef}
      data-starry-background=""
      style={{ position: 'fixed', top: 0, left: 0, width: '100%', height: '100%', pointerEvents: 'none', zIndex: 0 }}
    />
  );
}

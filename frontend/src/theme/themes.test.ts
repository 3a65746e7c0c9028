import { describe, expect, it } from 'vitest';
import { categoryOfChoice, THEMES, themesOf } from './themes';
import { makeStars, starAlpha } from './starfield';
import { kitTheme } from './tokens';

describe('theme list', () => {
  it('gives each category its themes in list order', () => {
    expect(themesOf('light').map((t) => t.key)).toEqual(['light-glass', 'light-warm']);
    expect(themesOf('dark').map((t) => t.key)).toEqual(['dark-starry', 'dark-mocha']);
  });

  it.each([
    ['light-warm', 'light'],
    ['light-anything', 'light'],
    ['dark-mocha', 'dark'],
    ['sepia', 'dark'],
  ])('a choice of %s switches to the %s category', (key, category) => {
    expect(categoryOfChoice(key)).toBe(category);
  });

  it('hands the kit the same primary colour and radius as the list', () => {
    for (const t of THEMES) expect(kitTheme(t.key, t.category).token).toEqual({ colorPrimary: t.primary, borderRadius: t.radius });
  });
});

describe('star field', () => {
  it.each([
    [1200, 800, 53],
    [900, 600, 30],
    [100, 100, 0],
  ])('a %ix%i window holds %i stars', (w, h, n) => {
    expect(makeStars(w, h)).toHaveLength(n);
  });

  it('keeps every star inside the window and its values in their ranges', () => {
    for (const u of [0, 0.999999]) {
      const [s] = makeStars(300, 60, () => u);
      expect(s.x).toBeGreaterThanOrEqual(0);
      expect(s.x).toBeLessThan(300);
      expect(s.y).toBeLessThan(60);
      expect(s.r).toBeCloseTo(0.4 + 1.2 * u);
      expect(s.speed).toBeCloseTo(0.3 + 0.5 * u);
      expect(s.phase).toBeCloseTo(2 * Math.PI * u);
    }
  });

  it('twinkles between 0.2 and 0.7', () => {
    const star = { x: 0, y: 0, r: 1, speed: 0.5, phase: 0 };
    const seen = Array.from({ length: 2000 }, (_, t) => starAlpha(star, t * 37));
    expect(Math.min(...seen)).toBeGreaterThanOrEqual(0.2 - 1e-9);
    expect(Math.max(...seen)).toBeLessThanOrEqual(0.7 + 1e-9);
    expect(Math.max(...seen) - Math.min(...seen)).toBeGreaterThan(0.45);
  });
});

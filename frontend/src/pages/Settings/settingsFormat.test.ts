import { describe, expect, it } from 'vitest';
import { modelPlaceholder, modelSuggestions, urlPlaceholder } from './aiProviders';
import {
  formatSize,
  intervalOf,
  megabytes,
  reminderTimeOf,
  snapshotFileName,
  storageSize,
  syncStatsSummary,
} from './settingsFormat';

describe('stored values', () => {
  it.each([
    ['08:30', '08:30'],
    ['08:30:00', '08:30'],
    ['23:55', '23:55'],
    ['8:30', '09:00'],
    ['', '09:00'],
    [undefined, '09:00'],
    ['08:30:0', '09:00'],
    ['08:30 ', '09:00'],
  ])('reminder time %j reads as %s', (stored, shown) => {
    expect(reminderTimeOf(stored)).toBe(shown);
  });

  it.each([
    ['45', 45],
    ['3', 3],
    ['2000', 2000],
    ['0', 30],
    ['', 30],
    ['abc', 30],
    [null, 30],
    [0, 30],
    [15, 15],
  ])('interval %j reads as %i minutes', (stored, minutes) => {
    expect(intervalOf(stored)).toBe(minutes);
  });
});

describe('sizes', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
  ])('%i bytes in the selection dialog read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    [1536, '1.5 KB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'],
  ])('%i bytes of snapshot assets read %s', (bytes, text) => {
    expect(storageSize(bytes)).toBe(text);
  });

  it('orphan sizes are megabytes with two decimals', () => {
    expect(megabytes(1048576)).toBe('1.00');
    expect(megabytes(0)).toBe('0.00');
  });
});

describe('sync statistics summary', () => {
  it.each([
    [
      'every count that is present and not zero, in order, then the size',
      { notesCount: 3, foldersCount: 0, tagsCount: 2, imagesCount: 1, pdfsCount: 0, sourcesCount: 4, assetsSize: 1536 },
      ['3 笔记', '2 标签', '1 图片', '4 Word', '1.5 KB'],
    ],
    ['all zero', { notesCount: 0, foldersCount: 0, tagsCount: 0, imagesCount: 0, pdfsCount: 0, sourcesCount: 0, assetsSize: 0 }, ['（空快照）']],
    ['no statistics', {}, ['（空快照）']],
    ['a size that is not a number is left out', { pdfsCount: 1, assetsSize: '9' }, ['1 PDF']],
  ])('%s', (_, stats, texts) => {
    expect(syncStatsSummary(JSON.stringify(stats))).toEqual(texts);
  });

  it.each(['not json', '', '[1,2]', 'null'])('text %j that is not a JSON object reads as unparseable', (text) => {
    expect(syncStatsSummary(text)).toEqual(['（无法解析统计）']);
  });
});

it('the snapshot file is named after the date in UTC, not the local one', () => {
  expect(snapshotFileName(new Date('2024-03-01T23:30:00-05:00'))).toBe('lorewell-backup-2024-03-02.zip');
});

describe('model identifiers', () => {
  it('capitals find all six Zhipu suggestions, in their order', () => {
    expect(modelSuggestions('zhipu', 'GLM').map((s) => s.value)).toEqual([
      'glm-4-plus',
      'glm-4-0520',
      'glm-4-air',
      'glm-4-airx',
      'glm-4-flash',
      'glm-4-long',
    ]);
  });

  it('shows a suggestion by its label where it has one', () => {
    expect(modelSuggestions('deepseek', 'reason')).toEqual([{ value: 'deepseek-reasoner', label: 'deepseek-reasoner (推理)' }]);
  });

  it('a provider not in the list has no suggestions and the fallback placeholders', () => {
    expect(modelSuggestions('mistral', '')).toEqual([]);
    expect(modelPlaceholder('mistral')).toBe('如: gpt-4o-mini / qwen2.5:7b');
    expect(urlPlaceholder('mistral')).toBe('https://api.openai.com/v1');
  });
});

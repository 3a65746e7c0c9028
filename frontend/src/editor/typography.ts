// Typographic replacements while typing. When a pattern has a group, only the group is
// replaced and the text around it stays.

import { Extension, textInputRule } from '@tiptap/core';

// Before an opening quote: the start, a blank, an opening bracket or another quote.
const OPENS = String.raw`(?:^|[\s{[(<'"\u2018\u201C])`;

export const typographyRules: { find: RegExp; replace: string }[] = [
  { find: /--$/, replace: '—' },
  { find: /\.\.\.$/, replace: '…' },
  { find: /<-$/, replace: '←' },
  { find: /->$/, replace: '→' },
  { find: /\(c\)$/, replace: '©' },
  { find: /\(tm\)$/, replace: '™' },
  { find: /\(sm\)$/, replace: '℠' },
  { find: /\(r\)$/, replace: '®' },
  { find: /\+\/-$/, replace: '±' },
  { find: /!=$/, replace: '≠' },
  { find: /<<$/, replace: '«' },
  { find: />>$/, replace: '»' },
  { find: /\^2$/, replace: '²' },
  { find: /\^3$/, replace: '³' },
  { find: /(?:^|\s)(1\/2)\s$/, replace: '½' },
  { find: /(?:^|\s)(1\/4)\s$/, replace: '¼' },
  { find: /(?:^|\s)(3\/4)\s$/, replace: '¾' },
  { find: /\d+\s?([*x])\s?\d+$/, replace: '×' },
  { find: new RegExp(`${OPENS}(")$`), replace: '“' },
  { find: /"$/, replace: '”' },
  { find: new RegExp(`${OPENS}(')$`), replace: '‘' },
  { find: /'$/, replace: '’' },
];

export const Typography = Extension.create({
  name: 'typography',
  addInputRules() {
    return typographyRules.map((rule) => textInputRule(rule));
  },
});

// An index of a DOM parser's rules by tag name: the parser itself tries every rule on every
// element, in order, which costs most of a long note's reading through HTML.

import type { DOMParser as PmDOMParser } from '@tiptap/pm/model';
import { tagRules } from '../pmInternals';

interface TagRule {
  tag: string;
  namespace?: string | null;
  context?: string;
  consuming?: boolean;
  getAttrs?: (dom: HTMLElement) => unknown;
  attrs?: unknown;
}

/**
 * The tag names that the selector `selector` can match (lowercase), or null when it is not a
 * plain list of tags with attributes, classes or ids.
 */
export function selectorTags(selector: string): string[] | null {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < selector.length; i++) {
    const c = selector[i];
    if (c === '[') depth++;
    else if (c === ']') depth--;
    else if (c === ',' && !depth) {
      parts.push(selector.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(selector.slice(start));
  const tags: string[] = [];
  for (const part of parts) {
    const m = /^\s*([a-zA-Z][\w-]*)(?:\[[^\]]*\]|\.[\w-]+|#[\w-]+)*\s*$/.exec(part);
    if (!m) return null;
    tags.push(m[1].toLowerCase());
  }
  return tags;
}

export type RuleFinder = (dom: HTMLElement) => TagRule | undefined;

/**
 * The rule the parser would take for an element, looked for only among the rules that can
 * match its tag (the parser tries every rule on every element, in order). Undefined when the
 * parser must look itself: no rule matches, or a rule that can match depends on the context or
 * lets the next rule match too.
 */
export function ruleFinder(parser: PmDOMParser): RuleFinder {
  const rules: TagRule[] = tagRules(parser);
  const tagsOf = rules.map((r) => selectorTags(r.tag));
  const byTag = new Map<string, TagRule[] | null>();
  return (dom) => {
    const name = dom.nodeName.toLowerCase();
    let list = byTag.get(name);
    if (list === undefined) {
      list = rules.filter((_, i) => tagsOf[i] === null || tagsOf[i]!.includes(name));
      if (list.some((r) => r.context || r.consuming === false)) list = null;
      byTag.set(name, list);
    }
    if (!list) return undefined;
    for (const rule of list) {
      if (!dom.matches(rule.tag) || (rule.namespace !== undefined && dom.namespaceURI != rule.namespace)) continue;
      if (rule.getAttrs) {
        const attrs = rule.getAttrs(dom);
        if (attrs === false) continue;
        rule.attrs = attrs || undefined;
      }
      return rule;
    }
    return undefined;
  };
}

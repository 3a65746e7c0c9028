// The colours a new tag can take; the first is the default.
export const TAG_COLORS = [
  '#1677ff', '#722ed1', '#eb2f96', '#f5222d', '#fa541c', '#fa8c16', '#faad14', '#a0d911', '#52c41a', '#13c2c2',
  '#2f54eb', '#531dab', '#c41d7f', '#cf1322', '#d4380d', '#d46b08', '#d48806', '#7cb305', '#389e0d', '#08979c',
] as const;

export const DEFAULT_TAG_COLOR = TAG_COLORS[0];

// The task-list plugin ships without types: a markdown-it plugin, used with no options.
declare module 'markdown-it-task-lists' {
  const plugin: (md: unknown, options?: { enabled?: boolean; label?: boolean; labelAfter?: boolean }) => void;
  export default plugin;
}

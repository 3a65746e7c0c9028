// The page's lint: the language's and TypeScript's recommended checks and the rules of hooks.
// `npm run lint` (and `make test`) runs it; a warning does not fail the run, an error does.
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      // A few effects leave out a stable helper on purpose; each is a warning to look at.
      'react-hooks/exhaustive-deps': 'warn',
      // The force layout keeps the comma-joined assignments of the code it was ported from.
      '@typescript-eslint/no-unused-expressions': 'off',
      // The Markdown reader matches form feeds and other control characters by design.
      'no-control-regex': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // `useTransport` sets the page's transport; it is not a React hook. Nor is markdown-it's `use`.
    files: ['**/*.test.{ts,tsx}', 'src/test/**', 'src/editor/markdown/readerHooks.ts'],
    rules: { 'react-hooks/rules-of-hooks': 'off' },
  },
);

// The AI providers the model form offers: label, default API address, model-identifier
// placeholder and suggestions. The addresses are settings of the product.

export interface ModelSuggestion {
  value: string;
  label?: string;
}

export interface ProviderInfo {
  value: string;
  label: string;
  defaultUrl: string;
  modelPlaceholder: string;
  suggestions: ModelSuggestion[];
}

const names = (...values: string[]): ModelSuggestion[] => values.map((value) => ({ value }));

export const PROVIDERS: ProviderInfo[] = [
  {
    value: 'ollama',
    label: 'Ollama (本地)',
    defaultUrl: 'http://localhost:11434',
    modelPlaceholder: '如: qwen2.5:7b / llama3.2:3b',
    suggestions: names('qwen2.5:7b', 'qwen2.5:14b', 'qwen2.5:3b', 'llama3.2:3b', 'llama3.1:8b', 'gemma2:9b', 'phi3:mini'),
  },
  {
    value: 'openai',
    label: 'OpenAI',
    defaultUrl: 'https://api.openai.com/v1',
    modelPlaceholder: '如: gpt-4o-mini / gpt-4o',
    suggestions: names('gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo', 'gpt-3.5-turbo', 'o1-mini', 'o1-preview'),
  },
  {
    value: 'deepseek',
    label: 'DeepSeek',
    defaultUrl: 'https://api.deepseek.com/v1',
    modelPlaceholder: '如: deepseek-chat / deepseek-reasoner',
    suggestions: [
      { value: 'deepseek-chat', label: 'deepseek-chat (V3 通用)' },
      { value: 'deepseek-reasoner', label: 'deepseek-reasoner (推理)' },
    ],
  },
  {
    value: 'zhipu',
    label: '智谱 AI (GLM)',
    defaultUrl: 'https://open.bigmodel.cn/api/paas/v4',
    modelPlaceholder: '如: glm-4-plus / glm-4-flash / glm-4-air',
    suggestions: [
      { value: 'glm-4-plus', label: 'glm-4-plus (旗舰)' },
      { value: 'glm-4-0520' },
      { value: 'glm-4-air', label: 'glm-4-air (轻量)' },
      { value: 'glm-4-airx' },
      { value: 'glm-4-flash', label: 'glm-4-flash (免费)' },
      { value: 'glm-4-long', label: 'glm-4-long (长上下文)' },
    ],
  },
  {
    value: 'claude',
    label: 'Claude',
    defaultUrl: 'https://openrouter.ai/api/v1',
    modelPlaceholder: '如: anthropic/claude-sonnet-4.6 (经 OpenRouter 等兼容代理)',
    suggestions: [
      { value: 'anthropic/claude-sonnet-4.6', label: 'anthropic/claude-sonnet-4.6 (OpenRouter)' },
      { value: 'anthropic/claude-opus-4.7', label: 'anthropic/claude-opus-4.7 (OpenRouter)' },
      { value: 'claude-sonnet-4-5-20250929' },
      { value: 'claude-haiku-4-5-20251001' },
    ],
  },
];

export const providerInfo = (value: string | undefined) => PROVIDERS.find((p) => p.value === value);

export const OLLAMA_URL = providerInfo('ollama')!.defaultUrl;
const OPENAI_URL = providerInfo('openai')!.defaultUrl;
const FALLBACK_MODEL_PLACEHOLDER = '如: gpt-4o-mini / qwen2.5:7b';

/** The shown name of a stored provider: its label, or the stored text itself. */
export const providerLabel = (value: string) => providerInfo(value)?.label ?? value;

/** The API-address placeholder: the provider's default, or OpenAI's for one not in the list. */
export const urlPlaceholder = (provider: string) => providerInfo(provider)?.defaultUrl ?? OPENAI_URL;

export const modelPlaceholder = (provider: string) => providerInfo(provider)?.modelPlaceholder ?? FALLBACK_MODEL_PLACEHOLDER;

/** The provider's suggestions whose value contains `typed`, ignoring case. */
export function modelSuggestions(provider: string, typed: string): { value: string; label: string }[] {
  const needle = typed.toLowerCase();
  return (providerInfo(provider)?.suggestions ?? [])
    .filter((s) => s.value.toLowerCase().includes(needle))
    .map((s) => ({ value: s.value, label: s.label ?? s.value }));
}

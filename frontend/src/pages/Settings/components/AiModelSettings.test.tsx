import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { message, Modal } from 'antd';
import type { AiModel } from '../../../api/types';
import { useTransport } from '../../../bridge';
import { FakeShell, Reject, settle } from '../../../test/fakeShell';
import { renderWithRouter } from '../../../test/renderWithRouter';
import { AiModelSettings } from './AiModelSettings';

// Each case mounts a good part of the UI kit; on a busy machine that takes far beyond a minute.
vi.setConfig({ testTimeout: 240000 });

let shell: FakeShell;
let models: AiModel[];

const model = (id: number, over: Partial<AiModel> = {}): AiModel => ({
  id,
  name: `模型${id}`,
  provider: 'ollama',
  api_url: 'http://localhost:11434',
  api_key: null,
  model_id: 'qwen2.5:7b',
  is_default: false,
  created_at: '',
  ...over,
});

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
  models = [];
  shell
    .on('list_ai_models', () => models)
    .on('create_ai_model', ({ input }) => {
      models.push(model(models.length + 10, input as Partial<AiModel>));
      return models.at(-1);
    })
    .on('update_ai_model', () => null)
    .on('set_default_ai_model', ({ id }) => {
      models = models.map((m) => ({ ...m, is_default: m.id === id }));
    })
    .on('delete_ai_model', () => null);
});

afterEach(() => {
  message.destroy();
  Modal.destroyAll();
});

const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);
const rows = () => [...document.querySelectorAll('tbody tr.ant-table-row')] as HTMLElement[];
const byId = (id: string) => document.getElementById(id) as HTMLInputElement;
const dialog = () => document.querySelector('[data-ai-model-form]')!.closest('.ant-modal') as HTMLElement;

async function render() {
  renderWithRouter(<AiModelSettings />);
  await settle();
}

describe('AI model list', () => {
  it('shows the default tag, provider labels or the stored text, and the default button states', async () => {
    models = [model(1, { is_default: true }), model(2, { provider: 'azure' as AiModel['provider'], name: '自建' })];
    await render();
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(rows()[0].textContent).toContain('模型1默认');
    expect(rows()[0].textContent).toContain('Ollama (本地)');
    expect(rows()[1].textContent).toContain('azure');
    const first = within(rows()[0]).getByRole('button', { name: '当前默认模型' }) as HTMLButtonElement;
    expect(first.disabled).toBe(true);
    fireEvent.click(within(rows()[1]).getByRole('button', { name: '设为默认' }));
    expect(await screen.findByText('已设为默认模型')).toBeTruthy();
    expect(sent('set_default_ai_model')).toEqual([{ id: 2 }]);
    await waitFor(() => expect(rows()[1].textContent).toContain('自建默认'));
  });

  it('a failed load says so', async () => {
    shell.on('list_ai_models', () => {
      throw new Reject('数据库错误: busy');
    });
    await render();
    expect(await screen.findByText('加载模型失败: 数据库错误: busy')).toBeTruthy();
  });

  it.each([
    ['deleted', null, '模型已删除'],
    ['refused', '数据库错误: locked', '删除失败: 数据库错误: locked'],
  ])('delete confirmed and %s', async (_, failure, toast) => {
    models = [model(3)];
    if (failure)
      shell.on('delete_ai_model', () => {
        throw new Reject(failure);
      });
    await render();
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(within(rows()[0]).getByRole('button', { name: '删除' }));
    expect(await screen.findByText('确认删除此模型？')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^(确\s*定|OK)$/ }));
    expect(await screen.findByText(toast)).toBeTruthy();
    expect(sent('delete_ai_model')).toEqual([{ id: 3 }]);
  });
});

describe('AI model dialog', () => {
  it('adds an Ollama model without a key field sent', async () => {
    await render();
    fireEvent.click(screen.getByRole('button', { name: /添加模型/ }));
    fireEvent.change(await screen.findByPlaceholderText('如: GPT-4o Mini'), { target: { value: '本地千问' } });
    expect(byId('api_url').value).toBe('http://localhost:11434');
    expect(dialog().textContent).toContain('如: qwen2.5:7b / llama3.2:3b');
    fireEvent.change(byId('model_id'), { target: { value: 'qwen2.5:7b' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: /保\s*存/ }));
    expect(await screen.findByText('模型已添加')).toBeTruthy();
    expect(sent('create_ai_model')).toEqual([
      { input: { name: '本地千问', provider: 'ollama', api_url: 'http://localhost:11434', model_id: 'qwen2.5:7b' } },
    ]);
  });

  it('edits a model with its key masked, and a refused save keeps the dialog open', async () => {
    models = [model(5, { provider: 'openai', api_url: 'https://api.openai.com/v1', api_key: 'sk-live-123', model_id: 'gpt-4o' })];
    shell.on('update_ai_model', () => {
      throw new Reject('参数无效: API 地址无效');
    });
    await render();
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(document.body.textContent).not.toContain('sk-live-123');
    fireEvent.click(within(rows()[0]).getByRole('button', { name: '编辑' }));
    await screen.findByText('编辑 AI 模型');
    const key = dialog().querySelector('input[type="password"]') as HTMLInputElement;
    expect(key.value).toBe('sk-live-123');
    fireEvent.click(within(dialog()).getByRole('button', { name: /保\s*存/ }));
    expect(await screen.findByText('保存失败: 参数无效: API 地址无效')).toBeTruthy();
    expect(sent('update_ai_model')).toEqual([
      { id: 5, input: { name: '模型5', provider: 'openai', api_url: 'https://api.openai.com/v1', api_key: 'sk-live-123', model_id: 'gpt-4o' } },
    ]);
    expect(document.querySelector('[data-ai-model-form]')).not.toBeNull();
  });

  it('a model of an unknown provider gets the fallback placeholders and no suggestions', async () => {
    models = [model(6, { provider: 'azure' as AiModel['provider'], api_url: '', model_id: '' })];
    await render();
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(within(rows()[0]).getByRole('button', { name: '编辑' }));
    await screen.findByText('编辑 AI 模型');
    // The form takes the model's values just after it opens.
    await waitFor(() => expect(byId('api_url').getAttribute('placeholder')).toBe('https://api.openai.com/v1'));
    expect(dialog().textContent).toContain('如: gpt-4o-mini / qwen2.5:7b');
    const id = byId('model_id');
    fireEvent.mouseDown(id);
    await settle();
    expect(document.querySelectorAll('.ant-select-dropdown .ant-select-item-option')).toHaveLength(0);
    // Required fields left empty only mark themselves.
    fireEvent.click(within(dialog()).getByRole('button', { name: /保\s*存/ }));
    expect(await screen.findByText('请输入 API 地址')).toBeTruthy();
    expect(screen.getByText('请输入或选择模型标识')).toBeTruthy();
    expect(sent('update_ai_model')).toEqual([]);
  });
  const keyField = () => dialog().querySelector('input[type="password"]') as HTMLInputElement;
  const openEdit = async (row: number) => {
    fireEvent.click(within(rows()[row]).getByRole('button', { name: '编辑' }));
    await screen.findByText('编辑 AI 模型');
    await settle();
  };
  const cancel = async () => {
    fireEvent.click(within(dialog()).getByRole('button', { name: /取\s*消/ }));
    await settle();
  };
  const pickProvider = async (label: string) => {
    fireEvent.mouseDown(byId('provider'));
    await settle();
    const option = [...document.querySelectorAll('.ant-select-dropdown .ant-select-item-option')].find(
      (o) => o.textContent === label,
    ) as HTMLElement;
    fireEvent.click(option);
    await settle();
  };
  const openaiModel = (id: number, key: string) =>
    model(id, { provider: 'openai', api_url: `https://a${id}.example/v1`, api_key: key, model_id: `gpt-${id}` });

  it('each opening starts from its own model: A edited and cancelled leaves nothing in B or in a new one', async () => {
    models = [openaiModel(1, 'sk-a'), openaiModel(2, 'sk-b')];
    await render();
    await waitFor(() => expect(rows()).toHaveLength(2));

    await openEdit(0);
    fireEvent.change(byId('name'), { target: { value: '改了一半' } });
    await cancel();

    await openEdit(1);
    expect(byId('name').value).toBe('模型2');
    expect(byId('api_url').value).toBe('https://a2.example/v1');
    expect(keyField().value).toBe('sk-b');
    fireEvent.change(byId('model_id'), { target: { value: 'gpt-typed' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: /保\s*存/ }));
    expect(await screen.findByText('模型已更新')).toBeTruthy();
    expect(sent('update_ai_model')).toEqual([
      { id: 2, input: { name: '模型2', provider: 'openai', api_url: 'https://a2.example/v1', api_key: 'sk-b', model_id: 'gpt-typed' } },
    ]);
    await settle();

    fireEvent.click(screen.getByRole('button', { name: /添加模型/ }));
    await screen.findByText('添加 AI 模型');
    await settle();
    expect(byId('name').value).toBe('');
    expect(byId('api_url').value).toBe('http://localhost:11434');
    expect(keyField().value).toBe('');
    expect(byId('model_id').value).toBe('');
  });

  it.each([
    ['a stored key is cleared', null, undefined],
    ['a key typed in this opening stays', 'sk-typed', 'sk-typed'],
  ])('switching the provider: %s', async (_, typed, expected) => {
    models = [openaiModel(3, 'sk-stored')];
    await render();
    await waitFor(() => expect(rows()).toHaveLength(1));
    await openEdit(0);
    if (typed) fireEvent.change(keyField(), { target: { value: typed } });
    await pickProvider('DeepSeek');
    expect(byId('api_url').value).toBe('https://api.deepseek.com/v1');
    expect(keyField().value).toBe(expected ?? '');
    fireEvent.click(within(dialog()).getByRole('button', { name: /保\s*存/ }));
    expect(await screen.findByText('模型已更新')).toBeTruthy();
    const input = (sent('update_ai_model')[0] as { input: Record<string, unknown> }).input;
    expect(input.provider).toBe('deepseek');
    expect(input.api_key).toBe(expected);
  });
});

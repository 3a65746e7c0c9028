import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { message, Modal } from 'antd';
import { useTransport } from '../../bridge';
import { FakeShell, Reject, settle } from '../../test/fakeShell';
import { renderWithRouter } from '../../test/renderWithRouter';
import { AboutPage } from './AboutPage';

// Each case mounts a good part of the UI kit; on a busy machine that takes far beyond a minute.
vi.setConfig({ testTimeout: 240000 });

let shell: FakeShell;
const info = { os: 'linux', arch: 'x86_64', appVersion: '1.2.0', dataDir: '/home/me/.local/share/lw', imagesDir: '' };

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
});

afterEach(() => {
  message.destroy();
  Modal.destroyAll();
});

const migration = () => document.querySelector('[data-about-card="migration"]');

describe('about page', () => {
  it('shows only the spinner until the system info answers', async () => {
    shell.autoReply = false;
    renderWithRouter(<AboutPage />, '/about');
    await settle();
    expect(document.querySelector('[data-about-card="system"] .ant-spin')).not.toBeNull();
    expect(migration()).toBeNull();
  });

  it('shows the system info, the migration guide, and opens the data directory', async () => {
    shell.on('get_system_info', () => info).on('plugin:opener|open_path', () => null);
    renderWithRouter(<AboutPage />, '/about');
    expect(await screen.findByText('v1.2.0')).toBeTruthy();
    expect(screen.getByText('x86_64')).toBeTruthy();
    expect(document.querySelector('[data-data-dir]')!.textContent).toBe(info.dataDir);
    expect([...migration()!.querySelectorAll('li code')].map((c) => c.textContent)).toEqual([
      'app.db',
      'lw_assets/',
      'pdfs/',
      'sources/',
      'settings.json',
    ]);
    fireEvent.click(screen.getByRole('button', { name: '在文件管理器中打开' }));
    await waitFor(() => expect(shell.calls('plugin:opener|open_path').map((c) => c.args.path)).toEqual([info.dataDir]));
  });

  it('a failed read shows its text, the danger line and no guide', async () => {
    shell.on('get_system_info', () => {
      throw new Reject('IO 错误: denied');
    });
    renderWithRouter(<AboutPage />, '/about');
    // The notice goes after a few seconds: it is looked for first.
    expect(await screen.findByText('IO 错误: denied')).toBeTruthy();
    expect(await screen.findByText('无法获取系统信息')).toBeTruthy();
    expect(migration()).toBeNull();
  });

  it('an empty data directory opens nothing; 前往设置 leads to the settings', async () => {
    shell.on('get_system_info', () => ({ ...info, dataDir: '' }));
    const view = renderWithRouter(<AboutPage />, '/about');
    await screen.findByText('v1.2.0');
    fireEvent.click(screen.getByRole('button', { name: '在文件管理器中打开' }));
    await settle();
    expect(shell.calls('plugin:opener|open_path')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: /前往设置/ }));
    await waitFor(() => expect(view.location()).toBe('/settings'));
  });
});

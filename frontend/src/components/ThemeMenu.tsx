import { useState } from 'react';
import { Button, Dropdown, Tooltip, type MenuProps } from 'antd';
import { Palette } from 'lucide-react';
import { categoryOfChoice, themesOf, type ThemeInfo } from '../theme/themes';
import { activeThemeOf, useUiStore } from '../stores/uiStore';

/** A light key becomes the light theme and switches to light; any other the dark one. */
export function chooseTheme(key: string): void {
  const ui = useUiStore.getState();
  if (categoryOfChoice(key) === 'light') {
    ui.setLightTheme(key);
    ui.setThemeCategory('light');
  } else {
    ui.setDarkTheme(key);
    ui.setThemeCategory('dark');
  }
}

function ThemeItem({ theme }: { theme: ThemeInfo }) {
  return (
    <span className="flex items-center" data-theme-item={theme.key}>
      <span className="flex" style={{ gap: 4, marginRight: 8 }}>
        {theme.swatches.slice(0, 3).map((c) => (
          <span key={c} style={{ width: 10, height: 10, borderRadius: 3, background: c, boxShadow: '0 0 0 1px #0000001a' }} />
        ))}
      </span>
      {theme.label}
    </span>
  );
}

const group = (label: string, themes: ThemeInfo[]) => ({
  type: 'group' as const,
  label,
  children: themes.map((t) => ({ key: t.key, label: <ThemeItem theme={t} /> })),
});

const items: MenuProps['items'] = [group('亮色主题', themesOf('light')), group('暗色主题', themesOf('dark'))];

export function ThemeMenu() {
  const active = useUiStore(activeThemeOf);
  const [menuOpen, setMenuOpen] = useState(false);
  return (
    // The hint would cover the menu it names: hidden while the menu is open.
    <Tooltip title="切换主题" open={menuOpen ? false : undefined}>
      <span className="inline-flex">
        <Dropdown
          trigger={['click']}
          onOpenChange={setMenuOpen}
          menu={{ items, selectable: true, selectedKeys: [active], onClick: ({ key }) => chooseTheme(key) }}
        >
          <Button type="text" aria-label="切换主题" icon={<Palette size={16} />} />
        </Dropdown>
      </span>
    </Tooltip>
  );
}

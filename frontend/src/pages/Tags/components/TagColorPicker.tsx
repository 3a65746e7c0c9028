import { theme } from 'antd';
import { Check } from 'lucide-react';
import { TAG_COLORS } from '../palette';

export interface TagColorPickerProps {
  value?: string;
  onChange?(color: string): void;
}

/** The palette as swatches; the chosen one is outlined, enlarged and ticked. */
export function TagColorPicker({ value, onChange }: TagColorPickerProps) {
  const { token } = theme.useToken();
  return (
    <div className="flex flex-wrap gap-2" role="radiogroup" aria-label="颜色">
      {TAG_COLORS.map((color) => {
        const chosen = color === value;
        return (
          <div
            key={color}
            role="radio"
            aria-checked={chosen}
            data-color={color}
            className="flex cursor-pointer items-center justify-center"
            style={{
              width: 28,
              height: 28,
              borderRadius: 6,
              background: color,
              border: `2px solid ${chosen ? token.colorText : 'transparent'}`,
              transform: chosen ? 'scale(1.15)' : undefined,
              transition: 'all 0.15s',
            }}
            onClick={() => onChange?.(color)}
          >
            {chosen ? <Check size={14} strokeWidth={3} color="#fff" /> : null}
          </div>
        );
      })}
    </div>
  );
}

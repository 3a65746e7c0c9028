// The small document glyph that marks a note's source file type.

interface TypeLook {
  label: string;
  color: string;
  background: string;
}

const LOOKS: Record<string, TypeLook> = {
  pdf: { label: 'PDF', color: '#D4380D', background: '#FFF1F0' },
  docx: { label: 'W', color: '#1677FF', background: '#E6F4FF' },
  doc: { label: 'W', color: '#1677FF', background: '#E6F4FF' },
  md: { label: 'M↓', color: '#08979C', background: '#E6FFFB' },
  markdown: { label: 'M↓', color: '#08979C', background: '#E6FFFB' },
};
const PLAIN: TypeLook = { label: 'T', color: '#8C8C8C', background: '#FAFAFA' };

export function fileTypeLook(type?: string | null): TypeLook {
  return LOOKS[(type ?? '').toLowerCase()] ?? PLAIN;
}

export interface FileTypeIconProps {
  type?: string | null;
  size?: number;
  variant?: 'outline' | 'solid';
}

export function FileTypeIcon({ type, size = 16, variant = 'outline' }: FileTypeIconProps) {
  const look = fileTypeLook(type);
  const solid = variant === 'solid';
  const chars = [...look.label].length;
  const fontSize = chars >= 3 ? 5 : chars === 2 ? 6.5 : 8;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      role="img"
      aria-label={look.label}
      data-file-type={(type ?? '').toLowerCase() || 'none'}
      style={{ flexShrink: 0 }}
    >
      <path
        d="M2.5 1.5 H10.2 L13.5 4.8 V12.5 A1 1 0 0 1 12.5 13.5 H3.5 A1 1 0 0 1 2.5 12.5 Z"
        fill={solid ? look.color : look.background}
        stroke={look.color}
        strokeWidth={1}
        strokeLinejoin="round"
      />
      <path d="M10.2 1.5 V4.8 H13.5" fill="none" stroke={look.color} strokeWidth={1} strokeLinejoin="round" />
      <text
        x={8}
        y={11.5}
        textAnchor="middle"
        fontWeight={700}
        fontSize={fontSize}
        letterSpacing={chars >= 3 ? -0.3 : 0}
        fill={solid ? '#FFFFFF' : look.color}
        fontFamily="-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif"
      >
        {look.label}
      </text>
    </svg>
  );
}

// The small heading of a group of fields inside the sync card.

export const syncHeading = (text: string) => <div style={{ fontSize: 13, fontWeight: 500, margin: '4px 0 6px' }}>{text}</div>;

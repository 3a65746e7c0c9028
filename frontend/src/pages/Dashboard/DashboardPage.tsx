import { useEffect, useState } from 'react';
import { DashboardSearch } from './components/DashboardSearch';
import { PinnedNotes } from './components/PinnedNotes';
import { QuickActions } from './components/QuickActions';
import { RecentNotes } from './components/RecentNotes';
import { Shortcuts } from './components/Shortcuts';
import { StatCards } from './components/StatCards';
import { WritingTrend } from './components/WritingTrend';
import { loadDashboard, type DashboardData } from './dashboardData';
import { useLibraryVersion } from '../../stores/libraryStore';

/** The index page: recent notes, counters, the writing trend and ways into the other pages. */
export function DashboardPage() {
  const [data, setData] = useState<DashboardData | null>(null);
  const [loading, setLoading] = useState(true);

  // Again whenever the library changes, wherever the change was made.
  const version = useLibraryVersion('notes', 'folders', 'tags', 'tasks', 'bulk');
  useEffect(() => {
    let shown = true;
    loadDashboard().then((loaded) => {
      if (!shown) return;
      setData(loaded);
      setLoading(false);
    });
    return () => {
      shown = false;
    };
  }, [version]);

  return (
    <div data-page="DashboardPage" className="mx-auto flex w-full max-w-4xl flex-col gap-4">
      <DashboardSearch />
      <StatCards stats={data?.stats ?? null} taskStats={data?.taskStats ?? null} />
      <QuickActions />
      <WritingTrend trend={data?.trend ?? []} />
      <PinnedNotes notes={data?.pinned ?? []} />
      <RecentNotes notes={data?.recent ?? []} loading={loading} />
      <Shortcuts />
    </div>
  );
}

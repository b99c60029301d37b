import { memo, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invoke } from '../bridge.js';

const REFRESH_MS = 15000;

function MemoryLine({ tick }) {
  const { t } = useTranslation();
  const [mem, setMem] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => {
    let live = true;
    const read = async () => {
      try {
        const m = await invoke('get_memory_status');
        if (live) {
          setMem(m);
          setError(null);
        }
      } catch (e) {
        if (live) setError(errorText(e));
      }
    };
    read();
    const timer = setInterval(read, REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [tick]);
  if (error) return <p className="memory error-text">{error}</p>;
  if (!mem) return null;
  return (
    <p className="memory">
      {t('memory.line', {
        used: mem.used_mb,
        total: mem.total_mb,
        available: mem.available_mb,
        percent: Number(mem.usage_percent).toFixed(1),
      })}
    </p>
  );
}

export default memo(MemoryLine);

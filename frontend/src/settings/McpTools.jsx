import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invoke } from '../bridge.js';
import DataImage from '../DataImage.jsx';
import Notice, { revealOnOpen } from '../Notice.jsx';
import { Outcome, useAction } from './useAction.jsx';

function Part({ part }) {
  const { t } = useTranslation();
  if (part.data != null && part.mime_type?.startsWith('image/'))
    return <DataImage base64={part.data} mime={part.mime_type} label={t('tools.image')} />;
  return (
    <div className="part">
      <span className="muted">{[part.type, part.mime_type].filter(Boolean).join(' · ')}</span>
      {part.text != null && <pre>{part.text}</pre>}
      {part.data != null && <pre className="data">{part.data}</pre>}
    </div>
  );
}

// The arguments a tool starts with: the defaults its schema gives, else none.
export function startingArguments(schema) {
  const properties = schema?.properties;
  const value = {};
  if (properties && typeof properties === 'object') {
    for (const [name, p] of Object.entries(properties)) {
      if (p && typeof p === 'object' && 'default' in p) value[name] = p.default;
    }
  }
  return Object.keys(value).length === 0 ? '{}' : JSON.stringify(value, null, 2);
}

// One tool's arguments and its last result; a tool chosen anew starts afresh.
function ToolForm({ serverId, tool }) {
  const { t } = useTranslation();
  const [args, setArgs] = useState(() => startingArguments(tool.input_schema));
  const action = useAction();

  const call = (e) => {
    e.preventDefault();
    action.run(async () => {
      let value;
      try {
        value = JSON.parse(args);
      } catch (err) {
        throw new Error(t('tools.badJson', { reason: err.message }));
      }
      return invoke('call_mcp_tool', { serverId, toolName: tool.name, arguments: value });
    });
  };

  return (
    <>
      <form onSubmit={call}>
        <p className="muted">{tool.description}</p>
        <details onToggle={revealOnOpen}>
          <summary>{t('tools.schema')}</summary>
          <pre>{JSON.stringify(tool.input_schema, null, 2)}</pre>
        </details>
        <label className="field">
          <span>{t('tools.arguments')}</span>
          <textarea rows={4} value={args} onChange={(e) => setArgs(e.target.value)} />
        </label>
        <button type="submit" disabled={action.busy}>
          {t('tools.call')}
        </button>
      </form>
      {action.busy && <p className="muted">{t('common.working')}</p>}
      <Outcome action={action}>
        {action.result && (
          <div className={action.result.is_error ? 'result failed' : 'result'}>
            {action.result.is_error && <p className="error-text">{t('tools.toolFailed')}</p>}
            {action.result.content.map((part, i) => (
              <Part key={i} part={part} />
            ))}
          </div>
        )}
      </Outcome>
    </>
  );
}

export default function McpTools({ serverId }) {
  const { t } = useTranslation();
  const [tools, setTools] = useState(null);
  const [listError, setListError] = useState(null);
  const [tool, setTool] = useState('');

  useEffect(() => {
    let live = true;
    invoke('list_mcp_tools', { serverId }).then(
      (list) => {
        if (!live) return;
        setTools(list);
        setTool(list[0]?.name ?? '');
      },
      (e) => live && setListError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [serverId]);

  if (listError) return <Notice className="error-text">{listError}</Notice>;
  if (!tools) return <p className="muted">{t('tools.loading')}</p>;
  if (tools.length === 0) return <p className="muted">{t('tools.none')}</p>;
  const chosen = tools.find((x) => x.name === tool);
  return (
    <div className="tools">
      <label>
        {t('tools.tool')}{' '}
        <select value={tool} onChange={(e) => setTool(e.target.value)}>
          {tools.map((x) => (
            <option key={x.name} value={x.name}>
              {x.name}
            </option>
          ))}
        </select>
      </label>
      {chosen && <ToolForm key={chosen.name} serverId={serverId} tool={chosen} />}
    </div>
  );
}

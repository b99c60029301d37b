import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invoke } from '../bridge.js';
import { Outcome, useAction } from './useAction.jsx';
import McpTools from './McpTools.jsx';

const EMPTY = {
  id: '',
  name: '',
  description: '',
  transport_type: 'stdio',
  command: '',
  args: '',
  env: '',
  enabled: true,
  server_type: 'local',
};

// Arguments one per line; environment as NAME=value lines. The back end
// judges the record itself; only the shape of these two boxes is checked here.
function toConfig(form, t) {
  const env = {};
  for (const line of form.env.split('\n')) {
    if (!line.trim()) continue;
    const at = line.indexOf('=');
    if (at <= 0) throw new Error(t('mcp.badEnv', { line }));
    env[line.slice(0, at).trim()] = line.slice(at + 1);
  }
  return {
    id: form.id,
    name: form.name,
    description: form.description.trim() ? form.description : null,
    transport_type: form.transport_type,
    command: form.command,
    args: form.args.split('\n').filter((a) => a !== ''),
    env,
    enabled: form.enabled,
    server_type: form.server_type,
  };
}

function Field({ name, form, set, multiline }) {
  const { t } = useTranslation();
  const props = { value: form[name], onChange: (e) => set({ ...form, [name]: e.target.value }) };
  return (
    <label className="field">
      <span>{t(`mcp.fields.${name}`)}</span>
      {multiline ? <textarea rows={2} {...props} /> : <input {...props} />}
    </label>
  );
}

export default function McpServers() {
  const { t } = useTranslation();
  const [servers, setServers] = useState([]);
  const [listError, setListError] = useState(null);
  const [form, setForm] = useState(EMPTY);
  const [toolsOf, setToolsOf] = useState(null);
  const action = useAction();

  const load = useCallback(async () => {
    try {
      setServers(await invoke('list_mcp_servers'));
      setListError(null);
    } catch (e) {
      setListError(errorText(e));
    }
  }, []);
  useEffect(() => {
    load();
  }, [load]);

  const register = (e) => {
    e.preventDefault();
    action.run(async () => {
      await invoke('register_mcp_server', { config: toConfig(form, t) });
      setForm(EMPTY);
      await load();
      return t('mcp.registered');
    });
  };
  const remove = (id) =>
    action.run(async () => {
      await invoke('remove_mcp_server', { serverId: id });
      if (toolsOf === id) setToolsOf(null);
      await load();
      return t('mcp.removed', { id });
    });

  return (
    <section className="card" aria-labelledby="mcp-title">
      <h2 id="mcp-title">{t('mcp.title')}</h2>
      <div className="row">
        <button type="button" className="link" onClick={load}>
          {t('common.refresh')}
        </button>
      </div>
      {listError && <p className="error-text">{listError}</p>}
      {!listError && servers.length === 0 && <p className="muted">{t('mcp.none')}</p>}
      <ul className="servers">
        {servers.map((s) => (
          <li key={s.id}>
            <div>
              <strong>{s.name}</strong> <code>{s.id}</code> {!s.enabled && <span className="muted">{t('mcp.disabled')}</span>}
              {s.description && <p className="muted">{s.description}</p>}
              <p className="command">
                <code>{[s.command, ...s.args].join(' ')}</code>
              </p>
              <p className="muted">{t('mcp.kinds', { transport: s.transport_type, kind: s.server_type })}</p>
            </div>
            <div className="row">
              <button type="button" onClick={() => setToolsOf(toolsOf === s.id ? null : s.id)}>
                {t('mcp.tools')}
              </button>
              <button type="button" disabled={action.busy} onClick={() => remove(s.id)}>
                {t('mcp.remove')}
              </button>
            </div>
            {toolsOf === s.id && <McpTools serverId={s.id} />}
          </li>
        ))}
      </ul>

      <form className="server-form" onSubmit={register}>
        <h3>{t('mcp.add')}</h3>
        <Field name="id" form={form} set={setForm} />
        <Field name="name" form={form} set={setForm} />
        <Field name="description" form={form} set={setForm} />
        <Field name="command" form={form} set={setForm} />
        <Field name="args" form={form} set={setForm} multiline />
        <Field name="env" form={form} set={setForm} multiline />
        <Field name="transport_type" form={form} set={setForm} />
        <Field name="server_type" form={form} set={setForm} />
        <label className="check">
          <input type="checkbox" checked={form.enabled} onChange={(e) => setForm({ ...form, enabled: e.target.checked })} />
          {t('mcp.fields.enabled')}
        </label>
        <button type="submit" disabled={action.busy}>
          {t('mcp.register')}
        </button>
      </form>
      <Outcome action={action}>{action.result && <p className="verdict">{action.result}</p>}</Outcome>
    </section>
  );
}

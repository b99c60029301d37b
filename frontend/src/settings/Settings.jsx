import './settings.css';

export default function Settings() {
  return <section className="settings">Settings</section>;
}

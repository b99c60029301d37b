import { createRoot } from 'react-dom/client';
import './i18n.js';
import './main.css';
import { isMini } from './bridge.js';
import App from './App.jsx';
import Mini from './Mini.jsx';
import { keepTabInPage } from './focusCycle.js';

keepTabInPage();

createRoot(document.getElementById('root')).render(isMini ? <Mini /> : <App />);

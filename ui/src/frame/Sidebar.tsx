import type { ReactElement } from 'react';
import markUrl from '../assets/mark.svg';
import { MergeIcon, SettingsIcon, SplitIcon } from '../components/icons';
import { useI18n } from '../i18n/I18nProvider';

export type NavItem = 'split' | 'merge' | 'settings';

interface SidebarProps {
  active: NavItem;
  onSelect: (item: NavItem) => void;
}

function NavButton({
  item,
  active,
  label,
  icon,
  onSelect,
}: {
  item: NavItem;
  active: NavItem;
  label: string;
  icon: ReactElement;
  onSelect: (item: NavItem) => void;
}) {
  const current = item === active;
  return (
    <button
      type="button"
      className={`nav-item${current ? ' is-active' : ''}`}
      aria-current={current ? 'page' : undefined}
      onClick={() => onSelect(item)}
      data-testid={`nav-${item}`}
    >
      {icon}
      <span>{label}</span>
    </button>
  );
}

export function Sidebar({ active, onSelect }: SidebarProps) {
  const { t } = useI18n();
  return (
    <aside className="sidebar">
      <div className="brand">
        <img className="brand__mark" src={markUrl} alt="" width={38} height={38} />
        <div className="brand__text">
          <div className="brand__name">Tovalin</div>
          <div className="brand__tagline">{t('brand.tagline')}</div>
        </div>
      </div>
      <div className="sidebar__section">{t('nav.workspace')}</div>
      <nav className="nav" aria-label={t('nav.aria')}>
        <NavButton item="split" active={active} label={t('nav.split')} icon={<SplitIcon />} onSelect={onSelect} />
        <NavButton item="merge" active={active} label={t('nav.merge')} icon={<MergeIcon />} onSelect={onSelect} />
      </nav>
      <div className="sidebar__footer">
        <span className="privacy-dot" aria-hidden="true" />
        {t('privacy.localOnly')}
      </div>
      <NavButton
        item="settings"
        active={active}
        label={t('nav.settings')}
        icon={<SettingsIcon />}
        onSelect={onSelect}
      />
    </aside>
  );
}
